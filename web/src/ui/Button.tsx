import type { ComponentChildren, JSX } from 'preact';
import './button.css';

export type ButtonKind = 'primary' | 'secondary' | 'quiet' | 'danger';

interface Props extends Omit<JSX.ButtonHTMLAttributes<HTMLButtonElement>, 'type'> {
  kind?: ButtonKind;
  children: ComponentChildren;
}

export function Button({ kind = 'secondary', class: extra, children, ...rest }: Props) {
  return (
    <button type="button" class={`button button-${kind}${extra ? ` ${extra}` : ''}`} {...rest}>
      {children}
    </button>
  );
}
