// The screens reach native code only through the application bridge; this module names
// the few pieces of it they use, so a screen never imports the bridge's internals.
export { call, listen, NativeError } from '../native';
