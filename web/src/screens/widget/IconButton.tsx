// A widget control shown as its icon alone, named for assistive technology and on hover.
import { Button } from '../../ui/Button';
import { Icon, type IconName } from '../../ui/Icon';

export function IconButton(props: {
  icon: IconName;
  label: string;
  kind?: 'quiet' | 'danger' | 'secondary';
  disabled?: boolean;
  onClick(): void;
  expanded?: boolean;
}) {
  return (
    <Button
      kind={props.kind ?? 'quiet'}
      class="widget-icon"
      aria-label={props.label}
      title={props.label}
      aria-expanded={props.expanded}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      <Icon name={props.icon} />
    </Button>
  );
}
