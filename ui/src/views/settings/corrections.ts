import type { Corrections } from '../../types';

export interface CorrectionRow {
  from: string;
  to: string;
}

/** One row per entry, in the map's order. */
export function corrections_to_rows(corrections: Corrections): CorrectionRow[] {
  return Object.entries(corrections).map(([from, to]) => ({ from, to }));
}

/** Both sides trimmed; a row with an empty side is left out; a later "from" replaces an earlier one. */
export function rows_to_corrections(rows: CorrectionRow[]): Corrections {
  const out: Corrections = {};
  for (const row of rows) {
    const from = row.from.trim();
    const to = row.to.trim();
    if (from === '' || to === '') continue;
    out[from] = to;
  }
  return out;
}
