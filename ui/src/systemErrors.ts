import type { TextTable } from './i18n';

// The program passes some failures on with the operating system's own words at the end, in
// English ("salvar transcrição: No space left on device (os error 28)"): the window says those in
// its language, as what the user can do about them. The program's log keeps the technical text.

/** The error number the text ends with, as the program writes it: "(os error 28)". */
const OS_ERROR = /\(os error (\d+)\)\s*$/;

/** The sentence the window shows for an error text: a known system failure in the window's language, else the text. */
export function userErrorText(text: string, t: TextTable): string {
  const match = OS_ERROR.exec(text);
  if (!match) return text;
  switch (Number(match[1])) {
    case 28: // ENOSPC
    case 122: // EDQUOT
      return t.common.systemErrors.diskFull;
    case 1: // EPERM
    case 13: // EACCES
      return t.common.systemErrors.noPermission;
    case 30: // EROFS
      return t.common.systemErrors.readOnly;
    case 5: // EIO
      return t.common.systemErrors.inputOutput;
    default:
      return text;
  }
}
