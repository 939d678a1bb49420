// The record screen's choices and what they are made from: read once, followed as
// devices come and go, with each permission as the desktop last answered it.
import { useEffect, useState } from 'preact/hooks';
import { onDevicesChanged, readAudioSetup, requestPermission, type Permissions } from '../../flows/audioSetup';
import type { DeviceInfo, PermissionKind, SystemAudioSupport } from '../../native/types';
import { defaultStartArgs, readStoredDefaults, type StartChoice } from './startArgs';

// A chosen device that has gone away falls back to the system default.
function keepPresent(args: StartChoice, devices: DeviceInfo[]): StartChoice {
  const has = (id: string | null, kind: DeviceInfo['kind']) =>
    id === null || devices.some((d) => d.id === id && d.kind === kind);
  return {
    ...args,
    micDeviceId: has(args.micDeviceId, 'input') ? args.micDeviceId : null,
    outputDeviceId: has(args.outputDeviceId, 'output') ? args.outputDeviceId : null,
  };
}

export function useAudioSetup(failedToLoad: () => void) {
  const [support, setSupport] = useState<SystemAudioSupport | null>(null);
  const [devices, setDevices] = useState<DeviceInfo[]>([]);
  const [args, setArgs] = useState<StartChoice>(defaultStartArgs);
  const [permissions, setPermissions] = useState<Permissions>({});
  const [loading, setLoading] = useState(true);

  async function load() {
    try {
      const setup = await readAudioSetup();
      let chosen = keepPresent(readStoredDefaults(setup.storedChoice), setup.devices);
      if (!setup.support.available && chosen.mode !== 'mic') chosen = { ...chosen, mode: 'mic' };
      setSupport(setup.support);
      setDevices(setup.devices);
      setArgs(chosen);
      setPermissions(setup.permissions);
    } catch {
      failedToLoad();
    } finally {
      setLoading(false);
    }
  }

  useEffect(() => {
    const stop = onDevicesChanged((list) => {
      setDevices(list);
      setArgs((a) => keepPresent(a, list));
    });
    void load();
    return stop;
  }, []);

  // Asks the desktop for one permission; true once it is granted.
  async function ask(kind: PermissionKind): Promise<boolean> {
    const status = await requestPermission(kind);
    setPermissions((p) => ({ ...p, [kind]: status }));
    return status === 'granted';
  }

  return { support, devices, args, setArgs, permissions, loading, ask };
}
