import { describe, expect, it } from 'vitest';
import { textTables } from '../../i18n';
import type { AudioDeviceList } from '../../types';
import { rows_to_corrections } from './corrections';
import { device_choices, selected_choice, split_device_name } from './devices';

describe('rows_to_corrections', () => {
  it.each([
    ['trims both sides', [{ from: '  orla vine ', to: ' orlavine ' }], { 'orla vine': 'orlavine' }],
    ['leaves out a row with an empty side', [{ from: 'teams', to: '   ' }, { from: '', to: 'x' }], {}],
    ['lets a later row replace an earlier one', [{ from: 'Bex', to: 'Bextarin' }, { from: ' Bex', to: 'Beck' }], { Bex: 'Beck' }],
    ['keeps the rows order for different keys', [{ from: 'b', to: '1' }, { from: 'a', to: '2' }], { b: '1', a: '2' }],
  ])('%s', (_name, rows, expected) => {
    expect(rows_to_corrections(rows)).toEqual(expected);
  });
});

describe('split_device_name', () => {
  it.each([
    ['Microfone (USB Audio Device)', 'USB Audio Device', 'Microfone'],
    ['Alto-falantes (USB Audio)', 'USB Audio', 'Alto-falantes'],
    // Split at the first " (": the rest, up to the last ")", is the title.
    ['Fones (Realtek (R) Audio)', 'Realtek (R) Audio', 'Fones'],
    ['Built-in Audio Analog Stereo', 'Built-in Audio Analog Stereo', ''],
    ['(USB Audio)', '(USB Audio)', ''],
    ['Mic (USB) extra', 'Mic (USB) extra', ''],
    ['Mic ()', 'Mic ()', ''],
  ])('%s', (name, title, detail) => {
    expect(split_device_name(name)).toEqual({ title, detail });
  });
});

describe('device_choices', () => {
  const list: AudioDeviceList = {
    inputs: [{ name: 'Microfone (USB Audio Device)', is_default: true }, { name: 'Headset', is_default: false }],
    outputs: [{ name: 'Alto-falantes (USB Audio)', is_default: false }, { name: 'Fones (USB Audio)', is_default: true }],
    input: 'Yeti (Blue)',
    output: null,
  };

  it('puts the automatic choice first, then the devices, then a configured device that is gone', () => {
    const choices = device_choices(list, 'input', textTables.pt);
    expect(choices).toEqual([
      { value: null, title: 'Automático', detail: 'Microfone embutido, senão o padrão do sistema' },
      { value: 'Microfone (USB Audio Device)', title: 'USB Audio Device', detail: 'Microfone', badge: 'Padrão' },
      { value: 'Headset', title: 'Headset', detail: '', badge: undefined },
      { value: 'Yeti (Blue)', title: 'Blue', detail: 'Desconectado' },
    ]);
    expect(selected_choice(choices, list.input).value).toBe('Yeti (Blue)');
  });

  it('details the system default output with the default device title and selects it for null', () => {
    const choices = device_choices(list, 'output', textTables.en);
    expect(choices.map((c) => [c.title, c.detail])).toEqual([
      ['System default', 'USB Audio'],
      ['USB Audio', 'Alto-falantes'],
      ['USB Audio', 'Fones'],
    ]);
    expect(selected_choice(choices, null).title).toBe('System default');
    expect(device_choices({ ...list, outputs: [] }, 'output', textTables.en)[0].detail).toBe('');
  });
});
