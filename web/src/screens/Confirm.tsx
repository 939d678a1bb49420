// Asks before something is lost; Escape and the cancel button keep everything.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Button } from '../ui/Button';
import { t } from '../i18n';

interface Props {
  title: string;
  body: string;
  confirm: string;
  onConfirm(): void;
  onCancel(): void;
}

export function Confirm({ title, body, confirm, onConfirm, onCancel }: Props) {
  const cancelButton = useRef<HTMLButtonElement>(null);
  useEffect(() => cancelButton.current?.focus(), []);
  return (
    <div class="overlay" onKeyDown={(e) => e.key === 'Escape' && onCancel()}>
      <div
        class="card confirm"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="confirm-title"
        aria-describedby="confirm-body"
      >
        <h2 id="confirm-title">{title}</h2>
        <p id="confirm-body">{body}</p>
        <div class="actions">
          <button type="button" class="button button-secondary" ref={cancelButton} onClick={onCancel}>
            {t('common.cancel')}
          </button>
          <Button kind="danger" onClick={onConfirm}>
            {confirm}
          </Button>
        </div>
      </div>
    </div>
  );
}

interface AskFirstProps {
  label: string;
  kind?: 'secondary' | 'danger';
  disabled?: boolean;
  title: string;
  body: string;
  confirm: string;
  onConfirm(): void;
}

// A button whose action runs only once the user has confirmed it.
export function AskFirst({ label, kind = 'secondary', disabled, title, body, confirm, onConfirm }: AskFirstProps) {
  const [asking, setAsking] = useState(false);
  return (
    <>
      <Button kind={kind} onClick={() => setAsking(true)} disabled={disabled}>
        {label}
      </Button>
      {asking && (
        <Confirm
          title={title}
          body={body}
          confirm={confirm}
          onConfirm={() => {
            setAsking(false);
            onConfirm();
          }}
          onCancel={() => setAsking(false)}
        />
      )}
    </>
  );
}
