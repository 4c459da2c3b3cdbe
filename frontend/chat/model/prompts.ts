// The suggested prompts of an empty room: a few templates filled with random
// words, so the welcome block offers something different each time.

interface PromptTemplate {
  text: string;
  nouns?: readonly string[];
  adjectives?: readonly string[];
  audiences?: readonly string[];
  pairs?: readonly (readonly [string, string])[];
  skills?: readonly string[];
  activities?: readonly string[];
  topics?: readonly string[];
}

export const PROMPT_TEMPLATES: readonly PromptTemplate[] = [
  {
    text: "Help me brainstorm ideas for a {topic}",
    nouns: ["creative project", "new app", "side project", "business idea", "blog post"],
  },
  {
    text: "What are some {adj} things about {topic}?",
    adjectives: ["interesting", "surprising", "unusual"],
    nouns: ["ancient history", "space exploration", "human psychology", "modern technology"],
  },
  {
    text: "Explain {topic} like I'm {audience}",
    nouns: ["quantum physics", "blockchain", "economics", "philosophy", "AI"],
    audiences: ["a 10-year-old", "a complete beginner", "someone from 1900", "my grandmother"],
  },
  {
    text: "What's the difference between {a} and {b}?",
    pairs: [
      ["React", "Vue"],
      ["JavaScript", "TypeScript"],
      ["SQL", "NoSQL"],
      ["a library", "a framework"],
    ],
  },
  {
    text: "Help me practice {skill} by {activity}",
    skills: ["a difficult conversation", "giving feedback", "negotiating"],
    activities: ["roleplaying", "walking through scenarios", "giving examples"],
  },
  {
    text: "What should I consider when {topic}?",
    topics: ["starting a podcast", "learning to code", "getting better sleep", "building healthy habits"],
  },
  {
    text: "What are common mistakes when {topic}?",
    topics: ["learning a language", "starting a business", "moving to a new city", "investing money"],
  },
  {
    text: "Walk me through {topic} step by step",
    topics: ["planning a trip", "preparing for an interview", "debugging code", "writing a resume"],
  },
];

/** A number in [0, 1), like Math.random. */
export type RandomSource = () => number;

function pick<T>(list: readonly T[], random: RandomSource): T {
  return list[Math.min(list.length - 1, Math.floor(random() * list.length))];
}

function fill(template: PromptTemplate, random: RandomSource): string {
  let text = template.text;
  if (template.nouns) text = text.replace("{topic}", pick(template.nouns, random));
  if (template.adjectives) text = text.replace("{adj}", pick(template.adjectives, random));
  if (template.audiences) text = text.replace("{audience}", pick(template.audiences, random));
  if (template.pairs) {
    const [a, b] = pick(template.pairs, random);
    text = text.replace("{a}", a).replace("{b}", b);
  }
  if (template.skills) text = text.replace("{skill}", pick(template.skills, random));
  if (template.activities) text = text.replace("{activity}", pick(template.activities, random));
  if (template.topics) text = text.replace("{topic}", pick(template.topics, random));
  return text;
}

/** `count` different templates in random order, each filled with random words. */
export function suggestPrompts(count: number, random: RandomSource = Math.random): string[] {
  const shuffled = [...PROMPT_TEMPLATES].sort(() => random() - 0.5);
  return shuffled.slice(0, Math.max(0, count)).map((template) => fill(template, random));
}
