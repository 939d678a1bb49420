import type { ComponentChildren } from 'preact';
import './empty-state.css';

// A calm centred message for a screen with nothing (yet) to show.
export function EmptyState({ title, children }: { title: string; children?: ComponentChildren }) {
  return (
    <section class="empty-state">
      <h2>{title}</h2>
      {children && <div class="empty-state-body">{children}</div>}
    </section>
  );
}
