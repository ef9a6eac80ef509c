// A user's meeting library after a busy week, for the screens in WebKit: fourteen meetings over
// the last seven days, three folders (one with a long name), a note with numbered and bulleted
// lists and next steps, five participants with long names, a meeting whose transcription failed in
// part, one with a long title and long transcript lines, a long e-mail address, and the commands of
// the settings page. Built on the fake program of the Chromium suite.
import { fakeProgram } from '../browser/fake-program.mjs';

export const SPEAKERS = [
  'Maria Eduarda Albuquerque Cavalcanti', 'João Pedro Vasconcellos de Andrade', 'Ana Beatriz Nogueira Figueiredo',
  'Carlos Henrique Monteiro Bittencourt', 'Luíza Fernanda Castelo Branco Siqueira',
];

export const LONG_TITLE = 'Revisão trimestral do contrato de suporte com a Vasconcellos & Albuquerque Consultoria: SLA, '
  + 'preços, renovação por doze meses e plano de migração';
export const FAILED_TITLE = 'Planejamento do segundo semestre com diretoria';

export const NOTE = '## Resumo\n\nA equipe revisou o contrato de suporte e os números do trimestre. O SLA de primeira '
  + 'resposta ficou acima da meta em dois meses, e a consultoria propôs um plano de migração em três etapas.\n\n'
  + '## Decisões\n\n1. Renovar o contrato por 12 meses, com revisão de preço no sexto mês\n'
  + '2. Rever o SLA em março\n   - com o time de suporte e o jurídico\n3. Fechar o preço até sexta-feira\n\n'
  + '## Riscos\n\n- Orçamento apertado no segundo semestre\n- Prazo curto para a primeira etapa da migração\n\n'
  + '## Próximos passos\n'
  + '- **Enviar a proposta revisada com o novo SLA** (Maria Eduarda Albuquerque Cavalcanti) até sexta-feira, com os '
  + 'preços por faixa de chamados\n'
  + '- **Agendar a reunião de migração** (João Pedro Vasconcellos de Andrade) na próxima semana\n'
  + '- **Revisar as cláusulas de multa** (Você)';

const LONG_LINES = [
  'Claro. No trimestre tivemos um volume de chamados vinte por cento maior do que no anterior, principalmente por causa '
    + 'da migração do sistema de faturamento, e mesmo assim o tempo de primeira resposta ficou dentro da meta em dois '
    + 'dos três meses; em março passamos da meta porque duas pessoas do time estavam de férias ao mesmo tempo.',
  'Faz sentido. Eu só quero entender melhor o custo de cada etapa, porque o orçamento do segundo semestre está apertado '
    + 'e eu preciso levar uma proposta fechada para a diretoria até o fim do mês, com as faixas de preço por volume de '
    + 'chamados e as multas caso o SLA não seja cumprido.',
  'Uma observação importante: o plano de migração depende da janela de manutenção do cliente, que só abre na segunda '
    + 'quinzena do mês, então a primeira etapa não pode começar antes disso, mesmo que a proposta seja aprovada já na '
    + 'semana que vem.',
];

/** The transcript of a meeting: eight segments of six speakers, three of them long when `long`. */
export function segments(long) {
  const [maria, joao, ana, carlos, luiza] = SPEAKERS;
  return [
    [1.2, 9.8, 'Você', 'voce', 'Bom dia a todos, obrigado por virem. Vamos começar pelos números do trimestre.'],
    [10.4, 31, maria, 'outros', long ? LONG_LINES[0] : 'O volume de chamados cresceu vinte por cento.'],
    [31.5, 44, joao, 'outros', 'Sobre a migração, a gente propõe fazer em três etapas, começando pelo ambiente de testes.'],
    [44.2, 70, 'Você', 'voce', long ? LONG_LINES[1] : 'Preciso de uma proposta fechada até o fim do mês.'],
    [70.3, 82, ana, 'outros', 'Eu posso mandar a planilha com as faixas de preço ainda hoje.'],
    [82.5, 95, carlos, 'outros', 'E o jurídico precisa rever as cláusulas de multa antes da assinatura.'],
    [95.4, 120, luiza, 'outros', long ? LONG_LINES[2] : 'A migração depende da janela de manutenção.'],
    [120.5, 128, 'Você', 'voce', 'Combinado. Então fechamos o preço até sexta e revemos o SLA em março.'],
  ].map(([start, end, speaker, channel, text]) => ({ start, end, speaker, channel, text }));
}

const pad = (n, width = 2) => String(n).padStart(width, '0');

/** The meeting id of a local time. */
export function idAt(date) {
  return `${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}-${pad(date.getHours())}`
    + `${pad(date.getMinutes())}${pad(date.getSeconds())}-000`;
}

const PLANS = [
  [0, 14, 0, LONG_TITLE, 128],
  [0, 9, 30, 'Daily do time de plataforma', 900],
  [1, 16, 0, FAILED_TITLE, 2700],
  [1, 10, 0, 'Entrevista com candidata a engenheira de dados', 3300],
  [2, 15, 30, '1:1 com a Maria Eduarda', 1500],
  [2, 11, 0, 'Alinhamento com o jurídico sobre o contrato', 1800],
  [3, 17, 0, 'Retrospectiva da sprint 42', 3600],
  [3, 9, 0, 'Demonstração para o cliente Nogueira', 2400],
  [4, 14, 30, 'Kickoff do projeto Atlas', 5400],
  [4, 10, 30, 'Comitê de arquitetura', 3660],
  [5, 16, 0, 'Onboarding do novo time de suporte', 2100],
  [5, 9, 45, 'Reunião com fornecedores de nuvem', 2950],
  [6, 15, 0, 'Revisão de orçamento de marketing', 1740],
  [6, 10, 0, 'Sincronização semanal de produto', 1260],
];

// An address longer than the sidebar and the settings page at their narrowest.
export const EMAIL = 'maria.eduarda.albuquerque.cavalcanti@vasconcellos-albuquerque-consultoria.com.br';

export const FAILED_ERROR = 'Transcrição incompleta: 2 de 9 trechos falharam: tempo esgotado';

/** The library's records (newest first), details by id and folders, for days counted back from `today`. */
export function library(today = new Date()) {
  const records = [];
  const details = new Map();
  for (const [days, hour, minute, title, seconds] of PLANS) {
    const start = new Date(today.getFullYear(), today.getMonth(), today.getDate() - days, hour, minute);
    const id = idAt(start);
    const failed = title === FAILED_TITLE;
    const long = title === LONG_TITLE;
    const record = {
      id, title, state: failed ? 'error' : 'done', started_at: start.getTime() / 1000,
      ended_at: start.getTime() / 1000 + seconds, duration_seconds: seconds, has_summary: long || failed || days >= 3,
      summary: long || failed || days >= 3 ? NOTE : null, error: failed ? FAILED_ERROR : null,
      progress: failed ? 'Falhou.' : 'Pronto.',
    };
    records.push(record);
    details.set(id, {
      ...record,
      segments: segments(long),
      audio_channels: long || failed ? ['voce', 'outros'] : [],
      participants: SPEAKERS,
      private_notes: long ? 'Levar os números de março.\nPerguntar sobre a janela de manutenção.' : '',
    });
  }
  records.sort((a, b) => (a.id < b.id ? 1 : -1));
  const ids = (...indices) => indices.map((i) => idAt(new Date(today.getFullYear(), today.getMonth(),
    today.getDate() - PLANS[i][0], PLANS[i][1], PLANS[i][2])));
  const folders = [
    { id: 'fld-1', title: 'Clientes e contratos de suporte da Vasconcellos & Albuquerque Consultoria', session_ids: ids(0, 5, 7, 11) },
    { id: 'fld-2', title: 'Time de plataforma', session_ids: ids(1, 6, 9) },
    { id: 'fld-3', title: 'Recrutamento', session_ids: ids(3) },
  ];
  const byTitle = (title) => records.find((r) => r.title === title);
  return { records, details, folders, long: byTitle(LONG_TITLE), failed: byTitle(FAILED_TITLE) };
}

// A waveform's bins that swell and fade, like speech.
const PEAKS = Array.from({ length: 1500 }, (_, i) => 0.15 + 0.7 * Math.abs(Math.sin(i / 23) * Math.cos(i / 71)));

const DEVICES = {
  inputs: [
    { name: 'Microfone (Headset USB Jabra Evolve2 65)', is_default: true },
    { name: 'Microfone interno (Realtek High Definition Audio)', is_default: false },
  ],
  outputs: [{ name: 'Alto-falantes (Headset USB Jabra Evolve2 65)', is_default: true }],
  input: null,
  output: null,
};

/**
 * The fake program of the Chromium suite holding the library: meeting pages with their transcript,
 * note and recordings, and the settings page's commands. `more` replaces single commands.
 */
export function libraryProgram(more = {}) {
  const lib = library();
  const program = fakeProgram({ sessions: lib.records, folders: lib.folders, email: EMAIL });
  program.library = lib;
  Object.assign(program.override, {
    get_session: ({ id }) => {
      const detail = lib.details.get(id);
      if (!detail) throw `Sessão '${id}' não encontrada.`;
      return structuredClone(detail);
    },
    audio_url: ({ channel }) => `/__webkit/audio/${channel}.wav`,
    audio_peaks: () => ({ peaks: PEAKS, duration: 128 }),
    get_private_notes: ({ id }) => lib.details.get(id)?.private_notes ?? '',
    autostart_enabled: () => true,
    transcription_language: () => 'auto',
    audio_devices: () => structuredClone(DEVICES),
    audio_output_device: () => null,
    mcp_status: () => ({ enabled: true, running: true, url: 'http://127.0.0.1:47823/mcp', error: null }),
    recordings_usage: () => ({ files: 26, bytes: 734_003_200 }),
    get_corrections: () => ({ kubernets: 'Kubernetes', 'Vasconcelos': 'Vasconcellos', orla: 'orlavine' }),
    update_corrections: ({ corrections }) => corrections,
    ...more,
  });
  return program;
}
