import { CalendarIcon, ClockIcon, PeopleIcon } from '../../icons';
import { formatDayLabel, formatDuration, formatTime } from '../../format';
import { useTexts } from '../../stores/language';
import type { PackagePreview } from '../../types';

function Chip({ icon, text }: { icon: React.ReactNode; text: string }) {
  return (
    <span className="inline-flex h-7 items-center gap-1.5 rounded-full bg-fill px-2.5 text-[12.5px] text-body">
      {icon}
      {text}
    </span>
  );
}

/** What a meeting package brings, shown in the import confirmation. */
export function ImportPreview({ preview }: { preview: PackagePreview }) {
  const t = useTexts();
  const participants = preview.participants ?? [];
  const started = preview.started_at != null ? new Date(preview.started_at * 1000) : null;
  return (
    <div className="flex flex-col gap-3 text-[13px] text-muted" data-import-preview="">
      <div className="flex flex-wrap gap-2">
        {started && (
          <Chip icon={<CalendarIcon size={14} />} text={`${formatDayLabel(started, t)}, ${formatTime(started, t)}`} />
        )}
        {(preview.duration_seconds ?? 0) > 0 && (
          <Chip icon={<ClockIcon size={14} />} text={formatDuration(preview.duration_seconds ?? 0, t)} />
        )}
        {participants.length > 0 && (
          <Chip icon={<PeopleIcon size={14} />} text={t.session.view.participants(participants.length)} />
        )}
      </div>
      {participants.length > 0 && <p className="m-0">{participants.join(', ')}</p>}
      <p className="m-0">
        {t.app.importConfirm.contents(preview.segment_count, preview.has_summary, preview.has_private_notes)}
      </p>
    </div>
  );
}
