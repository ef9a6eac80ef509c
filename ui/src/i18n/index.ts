import { en } from './en';
import { pt, type TextTable } from './pt';

export type Language = 'pt' | 'en';
export type { TextTable };

export const textTables: Record<Language, TextTable> = { pt, en };
