// What every screen component is handed: the parameters of its route's path. The routes
// table and the screens both depend on this, never on each other.
export interface ScreenProps {
  params: Record<string, string | undefined>;
}
