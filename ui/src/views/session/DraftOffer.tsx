import { useTexts } from '../../stores/language';

/**
 * A field's text that an earlier run of the program left unsaved (it ended in a crash, a kill, the
 * display going away or a quit on a full disk), shown back in the field: the user keeps it (it is
 * saved) or drops it for the stored text. `marker` names the offer for the page's tests and styles
 * (data-{marker}-draft).
 */
export function DraftOffer({ marker, onAnswer, text }: { marker: string; onAnswer: (keep: boolean) => void; text?: string }) {
  const t = useTexts().session.drafts;
  const button = 'ol-press h-8 shrink-0 rounded-full px-3.5 text-[13px] font-semibold';
  return (
    <div role="status" {...{ [`data-${marker}-draft`]: '' }}
      className="flex flex-wrap items-center gap-x-3 gap-y-2 rounded-xl border border-line bg-fill px-3 py-2 text-[13px] text-body">
      <span className="min-w-0 flex-1 basis-[220px]">{text ?? t.restored}</span>
      <span className="flex gap-2">
        <button type="button" className={`${button} bg-inverse text-on-inverse`} onClick={() => onAnswer(true)}>{t.keep}</button>
        <button type="button" className={`${button} border border-line text-body`} onClick={() => onAnswer(false)}>{t.discard}</button>
      </span>
    </div>
  );
}
