// At most one run of a loop at a time: a kick during a run asks for one more run after it.
export class SingleRun {
  private running: Promise<void> | null = null;
  private again = false;

  constructor(
    private readonly loop: () => Promise<void>,
    private readonly stopped: () => boolean,
  ) {}

  get busy(): boolean {
    return this.running !== null;
  }

  kick(): Promise<void> {
    if (this.stopped()) return Promise.resolve();
    if (this.running) {
      this.again = true;
      return this.running;
    }
    this.running = this.loop().finally(() => {
      this.running = null;
      if (this.again && !this.stopped()) {
        this.again = false;
        void this.kick();
      }
    });
    return this.running;
  }
}
