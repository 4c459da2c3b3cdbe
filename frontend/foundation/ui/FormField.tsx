import { useId, type InputHTMLAttributes, type ReactNode, type TextareaHTMLAttributes } from "react";
import "./ui.css";

interface FieldParts {
  /** The field's name on screen, tied to the control so it is also its spoken name. */
  label: ReactNode;
  /** Keeps the label for screen readers only, where the screen around the field already names it. */
  hideLabel?: boolean;
  /** A line of help under the control. */
  hint?: ReactNode;
  /** What is wrong with the value; given, the control is marked invalid. */
  error?: ReactNode;
  /** Classes of the field's box, beside `ui-field`. */
  className?: string;
}

type InputFieldProps = FieldParts & Omit<InputHTMLAttributes<HTMLInputElement>, "className"> & { multiline?: false };
type TextareaFieldProps = FieldParts &
  Omit<TextareaHTMLAttributes<HTMLTextAreaElement>, "className"> & { multiline: true };

export type FormFieldProps = InputFieldProps | TextareaFieldProps;

/**
 * A labelled text input, or a text area with `multiline`. Every other prop
 * (name, type, value, onChange, required, disabled...) goes to the control;
 * the hint and the error are read out with it through `aria-describedby`.
 */
export function FormField(props: FormFieldProps) {
  const {
    label,
    hideLabel = false,
    hint,
    error,
    className,
    multiline = false,
    id,
    "aria-describedby": describedBy,
    "aria-invalid": invalid,
    ...control
  } = props;
  const own = useId();
  const controlId = id ?? `${own}control`;
  const hintId = hint ? `${own}hint` : undefined;
  const errorId = error ? `${own}error` : undefined;
  const shared = {
    id: controlId,
    className: "ui-field-control",
    "aria-describedby": [describedBy, hintId, errorId].filter(Boolean).join(" ") || undefined,
    "aria-invalid": error ? true : invalid,
  };
  const classes = ["ui-field", control.disabled ? "ui-field-disabled" : "", className ?? ""].filter(Boolean).join(" ");
  return (
    <div className={classes}>
      <label htmlFor={controlId} className={hideLabel ? "ui-field-label ui-visually-hidden" : "ui-field-label"}>
        {label}
      </label>
      {multiline ? (
        <textarea {...(control as TextareaHTMLAttributes<HTMLTextAreaElement>)} {...shared} />
      ) : (
        <input {...(control as InputHTMLAttributes<HTMLInputElement>)} {...shared} />
      )}
      {hint && (
        <p id={hintId} className="ui-field-hint">
          {hint}
        </p>
      )}
      {error && (
        <p id={errorId} className="ui-field-error">
          {error}
        </p>
      )}
    </div>
  );
}
