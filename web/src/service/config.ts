// Where the service and the identity tenant are: build settings, fixed at build time.
// Unset, cloud features say "not configured" and local work goes on.
declare const __OSTREL_SERVICE_URL__: string;
declare const __OSTREL_SIGNIN_ENDPOINT__: string;
declare const __OSTREL_SIGNIN_APP_ID__: string;

export interface ServiceConfig {
  baseUrl: string;
  signinEndpoint: string;
  signinAppId: string;
}

let current: ServiceConfig = {
  baseUrl: __OSTREL_SERVICE_URL__.replace(/\/+$/, ''),
  signinEndpoint: __OSTREL_SIGNIN_ENDPOINT__,
  signinAppId: __OSTREL_SIGNIN_APP_ID__,
};

export function serviceConfig(): ServiceConfig {
  return current;
}

export function serviceConfigured(): boolean {
  return /^https?:\/\//.test(current.baseUrl);
}

// Plain http only for a tenant on this computer, as the native sign-in allows it.
function allowedTenant(endpoint: string): boolean {
  let url: URL;
  try {
    url = new URL(endpoint);
  } catch {
    return false;
  }
  if (url.protocol === 'https:') return true;
  const host = url.hostname;
  return url.protocol === 'http:' && (host === 'localhost' || host === '[::1]' || /^127\.\d+\.\d+\.\d+$/.test(host));
}

export function signinConfigured(): boolean {
  return allowedTenant(current.signinEndpoint) && current.signinAppId !== '';
}

// The service's features need both the service and its sign-in; a build without either
// works on this computer only.
export function cloudAvailable(): boolean {
  return serviceConfigured() && signinConfigured();
}

// Only the whole-program test driver calls this: its peers listen on ports chosen at run time.
export function overrideServiceConfig(config: Partial<ServiceConfig>): void {
  current = { ...current, ...config, baseUrl: (config.baseUrl ?? current.baseUrl).replace(/\/+$/, '') };
}
