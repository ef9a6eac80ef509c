import type { TextTable } from '../../i18n';
import type { AudioDeviceList } from '../../types';

export type DeviceKind = 'input' | 'output';

export interface DeviceChoice {
  /** The device name to configure; null for the automatic choice. */
  value: string | null;
  title: string;
  detail: string;
  badge?: string;
}

/** "Microfone (USB Audio Device)" shows "USB Audio Device" over "Microfone"; other names are a title alone. */
export function split_device_name(name: string): { title: string; detail: string } {
  const open = name.indexOf(' (');
  if (open > 0 && name.endsWith(')') && open + 2 < name.length - 1) {
    return { title: name.slice(open + 2, -1), detail: name.slice(0, open) };
  }
  return { title: name, detail: '' };
}

/** The automatic choice, then the listed devices, then a configured device that is not plugged in. */
export function device_choices(list: AudioDeviceList, kind: DeviceKind, texts: TextTable): DeviceChoice[] {
  const t = texts.settings.audio;
  const devices = kind === 'input' ? list.inputs : list.outputs;
  const configured = kind === 'input' ? list.input : list.output;
  const defaultOutput = list.outputs.find((d) => d.is_default);
  const choices: DeviceChoice[] = [
    kind === 'input'
      ? { value: null, title: t.automatic, detail: t.automaticDetail }
      : { value: null, title: t.systemDefault, detail: defaultOutput ? split_device_name(defaultOutput.name).title : '' },
  ];
  for (const device of devices) {
    const { title, detail } = split_device_name(device.name);
    choices.push({ value: device.name, title, detail, badge: device.is_default ? t.defaultBadge : undefined });
  }
  if (configured !== null && !devices.some((d) => d.name === configured)) {
    choices.push({ value: configured, title: split_device_name(configured).title, detail: t.disconnected });
  }
  return choices;
}

/** The choice whose value is the configured name; the first one when none is. */
export function selected_choice(choices: DeviceChoice[], configured: string | null): DeviceChoice {
  return choices.find((c) => c.value === configured) ?? choices[0];
}
