// Realistic states of the main window for the page suites: a library with folders, a meeting with a
// 120-character title, five speakers with long names, long transcript lines and a note with next
// steps, and a recording. Plain data and fake programs only, with nothing of one browser engine, so
// any suite that drives the page can render the same states.
import { fakeProgram } from './fake-program.mjs';

/** Monday 15 December 2025, 16:00 local time: "today" for the library below. */
export const SCENE_NOW = new Date(2025, 11, 15, 16, 0);

export const LONG_TITLE = 'Revisão trimestral do contrato de suporte e manutenção com os times de operações, finanças e jurídico do escritório Sul.';

/** The microphone's speaker and four people of the call, each with a long full name. */
export const LONG_SPEAKERS = [
  'Você',
  'Maria Aparecida Fernandes de Albuquerque',
  'Bruno Henrique Carvalho Nascimento',
  'Carla Cristina Mendes Vasconcelos',
  'Diego Fernandes Rodrigues de Oliveira',
];

export const LONG_FOLDER = 'Clientes estratégicos da regional Sul e renovações de contratos de suporte de 2026';

export const MEETING_ID = '20251215-143000-000';

const LONG_LINE = 'Antes de fechar o trimestre precisamos revisar cada cláusula de nível de serviço, porque o tempo de resposta '
  + 'do suporte de segundo nível ficou acima do combinado em outubro e novembro, e o time de finanças quer entender o custo '
  + 'de manter o plantão no fim de semana antes de assinar a renovação.';

/** The meeting page's detail of the long meeting; `overrides` replace its fields. */
export function longMeeting(overrides = {}) {
  return {
    id: MEETING_ID,
    title: LONG_TITLE,
    state: 'done',
    duration_seconds: 4260,
    progress: null,
    error: null,
    summary: '## Decisões\n\n1. Renovar o contrato de suporte por 12 meses com revisão do SLA em março\n'
      + '2. Manter o plantão de fim de semana só para incidentes críticos\n\n'
      + '## Riscos\n\n- Orçamento apertado no primeiro trimestre\n- Prazo curto para a assinatura\n\n'
      + '## Próximos passos\n'
      + `- **Enviar a proposta revisada ao cliente** (${LONG_SPEAKERS[1]}) até sexta-feira, com o anexo do SLA\n`
      + `- **Levantar o custo do plantão** (${LONG_SPEAKERS[4]})\n`
      + '- **Agendar a reunião com o jurídico** (Você) na próxima semana',
    segments: LONG_SPEAKERS.flatMap((speaker, i) => [
      { start: i * 40, end: i * 40 + 18, speaker, channel: i === 0 ? 'voce' : 'outros', text: LONG_LINE },
      { start: i * 40 + 20, end: i * 40 + 30, speaker, channel: i === 0 ? 'voce' : 'outros', text: `Fala número ${i + 1}.` },
    ]),
    audio_channels: ['voce', 'outros'],
    participants: LONG_SPEAKERS,
    private_notes: 'Lembrar do SLA de segundo nível.',
    ...overrides,
  };
}

/** Waveform peaks of the long meeting. */
export const LONG_PEAKS = { peaks: Array.from({ length: 400 }, (_, i) => 0.2 + 0.6 * Math.abs(Math.sin(i / 17))), duration: 4260 };

/** Fourteen meetings over seven days, newest first, the long meeting among them. */
export const LIBRARY = Array.from({ length: 14 }, (_, i) => {
  const day = 15 - Math.floor(i / 2);
  const hour = i % 2 === 0 ? 14 : 9;
  const id = `202512${String(day).padStart(2, '0')}-${String(hour).padStart(2, '0')}3000-000`;
  if (id === MEETING_ID) return { id, title: LONG_TITLE, state: 'done', duration_seconds: 4260 };
  return { id, title: `Reunião de acompanhamento ${14 - i}`, state: i === 5 ? 'error' : 'done', duration_seconds: 1500 + i * 60 };
});

export const LIBRARY_FOLDERS = [
  { id: 'f-long', title: LONG_FOLDER, session_ids: [MEETING_ID, LIBRARY[3].id] },
  { id: 'f-short', title: 'Projetos', session_ids: [MEETING_ID] },
];

/**
 * A meeting of the library without a roster (not a Teams call) whose call-audio speaker an assistant
 * renamed to a long name: its segments name the speaker without offering a choice.
 */
export function unrosteredMeeting() {
  const { id, title } = LIBRARY[3];
  return longMeeting({
    id, title, summary: null, participants: [],
    segments: [
      { start: 0, end: 6, speaker: 'Você', channel: 'voce', text: 'Bom dia.' },
      { start: 7, end: 15, speaker: LONG_SPEAKERS[1], channel: 'outros', text: LONG_LINE },
    ],
  });
}

/** The library with the long meeting and the unrostered one readable through `get_session`. */
export function libraryProgram({ detail = longMeeting(), email = 'ana@example.com' } = {}) {
  const program = fakeProgram({ sessions: LIBRARY, folders: LIBRARY_FOLDERS, email });
  const unrostered = unrosteredMeeting();
  program.override.get_session = ({ id }) => {
    if (id === detail.id) return detail;
    if (id === unrostered.id) return unrostered;
    const session = program.sessions.find((s) => s.id === id);
    if (!session) throw 'Sessão não encontrada';
    return { ...session, segments: [], audio_channels: [], participants: [], private_notes: '' };
  };
  program.override.audio_url = ({ channel }) => `/missing/${channel}.wav`;
  program.override.audio_peaks = () => LONG_PEAKS;
  return program;
}

/**
 * The library while a meeting is being recorded (started a minute before SCENE_NOW), under its
 * default title or one an assistant gave it.
 */
export function recordingProgram({ title = 'Reunião - 15/12/2025 15:59' } = {}) {
  const program = libraryProgram();
  const live = { id: '20251215-155900-000', title, state: 'recording',
    started_at: SCENE_NOW.getTime() / 1000 - 60 };
  program.sessions = [live, ...program.sessions];
  program.status = { state: 'recording', session: live };
  return program;
}
