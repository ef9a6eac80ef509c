import { useEffect, useRef, useState } from 'react';
import { backend, errorText } from '../../backend';
import { useTexts } from '../../stores/language';
import type { AudioDeviceList } from '../../types';
import { DeviceSelect } from './DeviceSelect';
import { device_choices, selected_choice, type DeviceKind } from './devices';

export function AudioDevicePickers() {
  const texts = useTexts();
  const t = texts.settings.audio;
  const [list, setList] = useState<AudioDeviceList | null>(null);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  const listed = useRef(false);

  const read = () => {
    backend.audioDevices().then(
      (devices) => {
        if (!alive.current) return;
        listed.current = true;
        setList(devices);
      },
      (failure: unknown) => {
        // Until a first list arrived the section stays empty, error included.
        if (alive.current && listed.current) setError(errorText(failure));
      },
    );
  };

  useEffect(() => {
    alive.current = true;
    read();
    const media = navigator.mediaDevices;
    media?.addEventListener?.('devicechange', read);
    return () => {
      alive.current = false;
      media?.removeEventListener?.('devicechange', read);
    };
  }, []);

  if (!list) return null;

  const change = (kind: DeviceKind, name: string | null) => {
    setList((current) => (current ? { ...current, [kind]: name } : current));
    setError(null);
    backend.setAudioDevice(kind, name).catch((failure: unknown) => {
      if (!alive.current) return;
      setError(errorText(failure));
      read();
    });
  };

  const rows: { kind: DeviceKind; icon: 'mic' | 'speaker'; label: string; hint?: string }[] = [
    { kind: 'input', icon: 'mic', label: t.microphone },
    { kind: 'output', icon: 'speaker', label: t.output, hint: t.outputHintWindows },
  ];
  return (
    <div className="rounded-2xl border border-line bg-sheet">
      {rows.map(({ kind, icon, label, hint }, index) => {
        const choices = device_choices(list, kind, texts);
        return (
          <div key={kind} className={`flex flex-col gap-2 p-4 ${index === 0 ? 'border-b border-line-soft' : ''}`}>
            <span className="text-[13px] font-semibold text-ink">{label}</span>
            <DeviceSelect
              icon={icon}
              label={label}
              choices={choices}
              selected={selected_choice(choices, kind === 'input' ? list.input : list.output)}
              onChange={(name) => change(kind, name)}
            />
            {hint && <p className="m-0 text-[12px] text-muted">{hint}</p>}
          </div>
        );
      })}
      {error && (
        <p role="alert" className="m-4 mt-0 rounded-lg border border-danger-line bg-recording-tint px-3 py-2 text-[13px] text-recording-dark">
          {error}
        </p>
      )}
    </div>
  );
}
