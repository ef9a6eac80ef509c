// Brazilian Portuguese texts. The English table (en.ts) has the same shape, key for key.
import osErrors from './systemErrors.json';
import programErrors from './programErrors.json';

function plural(n: number, one: string, many: string): string {
  return n === 1 ? one : many;
}

function joinList(items: string[], and: string): string {
  if (items.length <= 1) return items.join('');
  return `${items.slice(0, -1).join(', ')}${and}${items[items.length - 1]}`;
}

export const pt = {
  app: {
    connecting: 'Conectando…',
    backendFailed: {
      title: 'Backend não respondeu',
      body: 'Algo prendeu a inicialização do app. Tente reabrir; se persistir, reporte o problema com os logs do console.',
      retry: 'Tentar de novo',
    },
    sidebar: {
      expand: 'Expandir menu',
      collapse: 'Recolher menu',
    },
    titlebar: {
      minimize: 'Minimizar',
      maximize: 'Maximizar',
      restore: 'Restaurar',
      close: 'Fechar',
    },
    recording: {
      startError: (error: string) => `Não foi possível iniciar a gravação: ${error}`,
      stopError: (error: string) => `Erro ao parar a gravação: ${error}`,
      // A channel, by the name the recording view gives it, could no longer be written.
      faultStopped: (channel: string, error: string) =>
        `A gravação parou: não foi possível gravar ${channel} (${error}). O que foi gravado até aqui foi mantido.`,
    },
    api: {
      micNotStarted: (error: string) => `Microfone não iniciou: ${error}`,
      systemNotStarted: (error: string) => `Áudio do sistema não iniciou: ${error}`,
    },
    emptyFolder: 'Nenhuma reunião nesta pasta. Clique com o botão direito numa reunião para movê-la.',
    importError: (error: string) => `Não foi possível importar: ${error}`,
    // The program is quitting and the text the user typed could not be saved (a full disk).
    quitNotSaved: (error: string, kept: boolean) =>
      `O orlavine está fechando e não conseguiu salvar o que você digitou: ${error} ${kept
        ? 'O texto ficou guardado e volta quando você abrir o orlavine de novo.'
        : 'Libere espaço agora: em alguns segundos o texto se perde.'}`,
    // The open meeting's files were removed from outside while it held unsaved text.
    meetingRemoved: (title: string) =>
      `A reunião “${title}” foi removida fora do orlavine. O que você digitava nela ficou guardado e volta se ela voltar.`,
    importConfirm: {
      body: 'Ela entra como uma reunião nova neste computador.',
      action: 'Importar',
      contents: (segmentCount: number, hasSummary: boolean, hasPrivateNotes: boolean) => {
        const items = [plural(segmentCount, 'Transcrição com 1 fala', `Transcrição com ${segmentCount} falas`)];
        if (hasSummary) items.push('resumo');
        if (hasPrivateNotes) items.push('notas privadas');
        return `${joinList(items, ' e ')}. Sem áudio.`;
      },
    },
    // What the program set aside, told when the window is up and whenever more is set aside.
    setAside: {
      title: 'Arquivos postos de lado',
      body: 'O orlavine encontrou, onde ficam as pastas e os arquivos dele, o que não podia usar, e pôs de lado sem ler nem apagar:',
      line: (path: string, what: string, aside: string) => `${path} (${what}) → ${aside}`,
      what: (kind: string, uid: number | null, target: string | null) => {
        const base = kind === 'link' ? `um link simbólico (para ${target ?? ''})`
          : kind === 'folder' ? 'uma pasta'
            : kind === 'file' ? 'um arquivo'
              : kind === 'special' ? 'um arquivo especial' : 'nada';
        return uid === null || kind === 'link' || kind === 'nothing' ? base : `${base} de outro usuário (uid ${uid})`;
      },
      advice: 'Nada foi perdido: o orlavine segue com arquivos novos no lugar. Se não foi você quem os pôs lá, veja quem mais usa este computador. Quando não precisar mais deles, pode apagá-los.',
      ok: 'Entendi',
      moved: (path: string, now: string) => `${path} não leva mais à pasta de dados que o orlavine abriu ao iniciar. Ele segue usando aquela pasta${now ? ` (agora em ${now})` : ''} e não grava nada no que está em ${path} agora. Se não foi você quem a mudou, veja quem mais usa este computador; reinicie o orlavine para usar o que está lá.`,
    },
    update: {
      installing: 'Baixando a atualização. O orlavine reinicia sozinho.',
      failed: 'Não deu para instalar a atualização.',
      available: (version: string) => `orlavine ${version} disponível.`,
      install: 'Atualizar',
      retry: 'Tentar de novo',
    },
  },
  common: {
    // System failures the program passes on, in a sentence the user can act on; the technical
    // cause stays in the program's log. The operating system's errors are in systemErrors.json,
    // which the program's own dialogs (the tray's) read too.
    systemErrors: {
      diskFull: osErrors.diskFull.pt,
      noPermission: osErrors.noPermission.pt,
      readOnly: osErrors.readOnly.pt,
      inputOutput: osErrors.inputOutput.pt,
      noConnection: 'Não deu para falar com o servidor. Confira a conexão com a internet e tente de novo.',
      timedOut: 'O servidor demorou demais para responder. Confira a conexão com a internet e tente de novo.',
      insecure: 'Não deu para abrir uma conexão segura com o servidor. Confira se a data e a hora do computador estão certas e se a rede não bloqueia a conexão, e tente de novo.',
      dropped: 'A conexão com o servidor caiu no meio. Tente de novo.',
      noBrowser: 'Não deu para abrir o navegador. Confira se o sistema tem um navegador padrão e tente de novo.',
      micMissing: 'Nenhum microfone foi encontrado. Conecte um microfone e comece uma nova gravação.',
      micSilent: 'O microfone não respondeu. Confira se ele está conectado e comece uma nova gravação.',
      micUnavailable: 'O sistema não liberou o microfone. Confira se ele está conectado e livre, ou escolha outro em Configurações, e comece uma nova gravação.',
      systemAudioUnavailable: 'O sistema não liberou o áudio da chamada. Confira a saída de som em Configurações e comece uma nova gravação.',
    },
    // The program's own failure texts that a meeting keeps in its files, in the language of the
    // moment they were written (some in Portuguese only): the window shows them in its own.
    programErrors: {
      notSignedIn: programErrors.notSignedIn.pt,
      noAudio: programErrors.noAudio.pt,
      interrupted: programErrors.interrupted.pt,
      rateLimited: programErrors.rateLimited.pt,
    },
    intlLocale: 'pt-BR',
    selfSpeaker: 'Você',
    unknownSpeaker: 'Outros',
    cancel: 'Cancelar',
    dismissNotice: 'Fechar aviso',
    today: 'Hoje',
    yesterday: 'Ontem',
    weekdays: ['Dom', 'Seg', 'Ter', 'Qua', 'Qui', 'Sex', 'Sáb'],
    months: ['jan', 'fev', 'mar', 'abr', 'mai', 'jun', 'jul', 'ago', 'set', 'out', 'nov', 'dez'],
    dayLabel: (weekday: string, day: number, month: string) => `${weekday}, ${day} de ${month}`,
    durationMin: (m: number) => `${m} min`,
    durationHour: (h: number) => `${h} h`,
    durationHourMin: (h: number, m: number) => `${h} h ${m} min`,
  },
  session: {
    view: {
      titleLabel: 'Título da reunião',
      contentTabList: 'Conteúdo da reunião',
      summaryTab: 'Resumo',
      notesTab: 'Minhas notas',
      transcriptToggle: 'Transcrição',
      copyResume: 'Copiar resumo',
      retranscribe: 'Re-transcrever',
      retranscribeTitle: 'Re-transcrever (substitui a transcrição atual)',
      retranscribeUnavailable: 'Re-transcrever indisponível',
      audioNotHere: 'Áudio não está neste computador',
      deleteSession: 'Excluir reunião',
      export: 'Exportar reunião',
      exportTitle: 'Exportar como .orla (sem áudio) pra compartilhar',
      exported: 'Reunião exportada.',
      participants: (n: number) => plural(n, '1 participante', `${n} participantes`),
      notFound: 'Sessão não encontrada.',
      summaryCopied: 'Resumo copiado.',
    },
    confirmDelete: {
      title: 'Excluir esta reunião?',
      body: 'A gravação e a transcrição serão apagadas.',
      action: 'Excluir',
    },
    confirmRetranscribe: {
      title: 'Re-transcrever esta reunião?',
      body: 'A transcrição atual será substituída pela nova rodada. O áudio é preservado.',
      action: 'Re-transcrever',
    },
    errors: {
      retranscribe: (error: string) => `Não foi possível re-transcrever: ${error}`,
      copyResume: (error: string) => `Não foi possível copiar o resumo: ${error}`,
      export: (error: string) => `Não foi possível exportar: ${error}`,
      updateTitle: (error: string) => `Não foi possível renomear a reunião: ${error}`,
      titleChanged: (title: string) => `O título mudou em outro lugar para “${title}”. O seu ficou no campo; saia dele para salvá-lo.`,
      deleteSession: (error: string) => `Não foi possível excluir a reunião: ${error}`,
    },
    statusCards: {
      recordingSaved: 'Gravação salva',
      transcriptReady: 'Transcrição pronta',
      writingSummary: 'Escrevendo o resumo…',
      canStartAnother: 'Pode começar outra gravação enquanto isso.',
      generateSummary: 'Gerar resumo',
      regenerateSummary: 'Regenerar resumo',
      transcriptFailed: 'A transcrição não saiu',
      summaryFailed: 'O resumo não saiu',
      transcriptFailedBody: 'Algo deu errado ao transcrever. A gravação está salva.',
      transcriptFailedBodyNoAudio: 'Algo deu errado ao transcrever, e a gravação não está neste computador.',
      piecesMissing: (failed: number, total: number) => `Transcrição incompleta: ${failed} de ${total} trechos falharam`,
      piecesMissingBody: 'Estes trechos da gravação ficaram sem transcrição; a gravação está salva e pode ser transcrita de novo:',
      pieceKept: 'texto anterior mantido',
      processingFallback: 'Transcrevendo…',
      queue: {
        label: 'Na fila',
        title: 'Na fila para transcrição',
        body: 'Começa assim que a reunião anterior terminar.',
      },
      errorCard: {
        retrying: 'Tentando…',
        retry: 'Tentar de novo',
      },
    },
    // The program writes its progress lines in Portuguese: nothing to translate here.
    progress: {} as Record<string, string>,
    recording: {
      status: 'Gravando',
      stop: 'Parar e resumir',
      stopping: 'Encerrando…',
      titleHint: 'O resumo sugere um título quando a reunião acabar.',
      microphone: 'Seu microfone',
      // A channel whose capture did not start: nothing of it is recorded.
      notStarted: 'não iniciou',
      callAudio: 'Áudio da chamada',
      liveTranscription: 'Transcrevendo ao vivo',
      notesTitle: 'Minhas notas',
    },
    transcript: {
      title: 'Transcrição',
      close: 'Fechar transcrição',
      segments: (n: number) => plural(n, '1 trecho', `${n} trechos`),
      processingFallback: 'Na fila para transcrição…',
      search: {
        placeholder: 'Buscar na transcrição',
        label: 'Buscar na transcrição',
        clear: 'Limpar busca',
        results: (n: number) => plural(n, '1 trecho', `${n} trechos`),
      },
      filter: {
        label: 'Filtrar por quem falou',
        all: 'Todos',
      },
      sort: {
        label: 'Ordem dos trechos',
        oldest: 'Mais antigos',
        newest: 'Mais recentes',
      },
      copy: 'Copiar trecho',
      copied: 'Trecho copiado',
      copyError: (error: string) => `Não consegui copiar: ${error}`,
      empty: 'Transcrição ainda não disponível.',
      noResults: 'Nenhum trecho encontrado.',
      edited: 'editado',
      earlier: 'anterior',
      earlierTitle: 'Da transcrição anterior: este trecho não foi transcrito de novo',
      segmentLabel: (speaker: string, time: string) => `Trecho de ${speaker} em ${time}`,
      playSegment: 'Ouvir este trecho',
      pauseSegment: 'Pausar este trecho',
      audioUnavailable: 'Áudio indisponível',
      footer: {
        edited: 'Você editou a transcrição.',
        undo: 'Desfazer',
        save: 'Salvar alterações',
      },
      learn: {
        title: 'Guardar estas correções?',
        body: 'Da próxima vez, estas trocas entram sozinhas na transcrição. O app vai aprendendo o seu vocabulário.',
        readError: (error: string) => `Não consegui ler suas correções; nada foi guardado: ${error}`,
        later: 'Agora não',
        save: 'Guardar selecionadas',
      },
      playbackError: 'Não consegui reproduzir o áudio deste trecho.',
      saveError: (error: string) => `Não consegui salvar: ${error}`,
      changedElsewhere: 'Outra alteração chegou; as suas edições foram mantidas sobre ela.',
      conflict: {
        waiting: 'Outra alteração chegou e mudou trechos que você editou: escolha a versão de cada um antes de salvar.',
        text: 'Este trecho mudou em outro lugar enquanto você editava.',
        speaker: 'Quem falou neste trecho mudou em outro lugar enquanto você editava.',
      },
    },
    speakerPicker: {
      triggerLabel: (name: string) => `Quem falou neste trecho: ${name}`,
      menuLabel: 'Quem falou neste trecho',
    },
    player: {
      play: 'Tocar gravação',
      pause: 'Pausar',
    },
    folders: {
      removeFrom: (title: string) => `Remover da pasta ${title}`,
      addTo: 'Adicionar à pasta',
      addLabel: 'Pasta',
    },
    aside: {
      nextSteps: 'Próximos passos',
      participants: 'Participantes',
    },
    notes: {
      placeholder: 'Escreva aqui o que quiser lembrar desta reunião…',
      help: 'Suas anotações ficam separadas do resumo gerado.',
      saving: 'Salvando…',
      saved: 'Salvo',
      saveError: 'Não foi possível salvar',
      loadError: 'Não foi possível carregar',
      choosing: 'Escolha qual texto manter',
      conflict: {
        title: 'Estas notas mudaram em outro lugar enquanto você escrevia.',
        other: 'A outra versão',
        keepBoth: 'Manter as duas',
        keepMine: 'Ficar com a minha',
        useOther: 'Usar a outra',
      },
      label: 'Minhas notas',
    },
    // A field's text that an earlier run left unsaved, shown back where it was typed.
    drafts: {
      restored: 'Isto não tinha sido salvo quando o orlavine fechou. Voltou para onde você parou.',
      keep: 'Manter e salvar',
      discard: 'Descartar',
    },
  },
  settings: {
    language: {
      title: 'Idioma',
      lead: 'Idioma dos menus e textos do app. O idioma das reuniões fica em Transcrição.',
      system: 'Automático',
      pt: 'Português',
      en: 'English',
    },
    startup: {
      title: 'Iniciar com o sistema',
      lead: 'Abre o orlavine na bandeja quando você entra no computador, pronto para gravar.',
      on: 'Ligado',
      off: 'Desligado',
    },
    nav: {
      back: 'Voltar às reuniões',
      title: 'Configurações',
      sectionLabel: 'Seções das configurações',
      sections: {
        conta: 'Conta',
        aparencia: 'Aparência',
        audio: 'Áudio',
        transcricao: 'Transcrição',
        integracoes: 'Integrações',
        armazenamento: 'Armazenamento',
      },
    },
    account: {
      heading: 'Conta',
      fallback: 'Conta orlavine',
      manage: 'Gerenciar no site',
      signOut: 'Sair da conta',
      signOutNote: 'Sair desconecta este computador da sua conta. As reuniões já gravadas continuam aqui.',
    },
    appearance: {
      heading: 'Aparência',
      lead: 'Escolha claro ou escuro, ou deixe o orlavine acompanhar o sistema.',
      radioLabel: 'Tema',
      options: {
        system: 'Automático',
        light: 'Claro',
        dark: 'Escuro',
      },
    },
    audio: {
      heading: 'Áudio',
      lead: 'Escolha o microfone e onde o som toca. Vale a partir da próxima gravação.',
      microphone: 'Microfone',
      output: 'Saída',
      automatic: 'Automático',
      automaticDetail: 'Microfone embutido, senão o padrão do sistema',
      systemDefault: 'Padrão do sistema',
      disconnected: 'Desconectado',
      defaultBadge: 'Padrão',
      outputHintWindows: 'O orlavine grava o que toca nesta saída, e as gravações tocam nela.',
    },
    transcription: {
      heading: 'Transcrição',
      lead: 'O áudio vai para o servidor do orlavine só para ser transcrito e resumido.',
      language: {
        title: 'Idioma das reuniões',
        lead: 'Automático reconhece o idioma falado. Fixe um idioma se as reuniões são sempre nele: a transcrição fica mais precisa. A nota sai no idioma da conversa.',
        auto: 'Automático',
        pt: 'Português',
        en: 'English',
      },
      correctionsHeading: 'Dicionário de correções',
      correctionsLead: 'Trocas aplicadas sozinhas em toda transcrição, ótimo para nomes e termos em inglês. O app também sugere correções quando você edita uma transcrição.',
      corrections: {
        colFrom: 'Como saiu',
        colTo: 'Correto',
        fromLabel: (n: number) => `Como saiu, correção ${n}`,
        toLabel: (n: number) => `Correto, correção ${n}`,
        removeLabel: (n: number) => `Remover correção ${n}`,
        add: 'Adicionar correção',
      },
    },
    integrations: {
      heading: 'Integrações',
      lead: 'Use suas reuniões em outras ferramentas.',
      mcp: {
        heading: 'Servidor MCP',
        body: 'Deixa agentes como o Claude Code buscar, ler e organizar as suas reuniões. Só aceita conexões deste computador.',
        status: {
          disabled: 'Desativado',
          active: 'Ativo',
          error: 'Com erro',
          starting: 'Iniciando…',
        },
        addressLabel: 'Endereço',
        commandLabel: 'Comando',
        copiedLabel: 'Copiado',
        copyLabel: (label: string) => `Copiar ${label.toLowerCase()}`,
        portTaken: (port: number) =>
          `O servidor MCP não está rodando: a porta ${port} já está em uso por outro programa. Assistentes configurados com este endereço falariam com esse programa, não com o orlavine. Feche-o, ou mude a porta e reabra o app.`,
        configBefore: 'Porta e ativação ficam em',
        configAfter: '. Depois de mudar, reabra o app.',
      },
    },
    storage: {
      heading: 'Armazenamento',
      lead: 'As gravações ficam neste computador.',
      recordings: {
        eyebrow: 'Áudio gravado',
        inFiles: (n: number) => plural(n, 'em 1 gravação', `em ${n} gravações`),
        description: 'Apagar o áudio libera espaço. Transcrições, resumos e notas continuam. Gravações em andamento ou na fila não são apagadas.',
        pruneTitle: 'Apagar áudio com',
        pruneLabels: {
          day: 'Mais de 1 dia',
          week: 'Mais de 1 semana',
          month: 'Mais de 1 mês',
          all: 'Tudo',
        },
        confirmSuffix: 'confirmar?',
        noneFreed: 'Nenhum áudio nesse período.',
        freed: (size: string) => `${size} liberados.`,
      },
    },
  },
  sidebar: {
    nav: 'Reuniões',
    search: {
      label: 'Buscar reuniões',
      placeholder: 'Buscar reuniões',
    },
    session: {
      recording: 'Gravando',
      failed: 'Falhou',
      transcribing: 'Transcrevendo…',
    },
    empty: {
      noResults: 'Nenhum resultado.',
      noMeetings: 'Nenhuma reunião ainda.',
      startFirst: 'Grave a primeira.',
    },
    liveCard: {
      stopLabel: 'Parar gravação',
    },
    record: {
      starting: 'Iniciando…',
      newRecording: 'Nova gravação',
    },
    rail: {
      nav: 'Navegação',
      newRecording: 'Nova gravação',
      meetings: 'Reuniões',
      settings: 'Configurações',
    },
    folderNav: {
      heading: 'Pastas',
      newFolder: 'Nova pasta',
      allMeetings: 'Todas as reuniões',
      folderNameLabel: 'Nome da pasta',
      folderNamePlaceholder: 'Nome da pasta',
      newFolderLabel: 'Nome da nova pasta',
      doubleClickRename: 'Clique duplo para renomear',
      deleteTitle: (title: string) => `Excluir a pasta "${title}"?`,
      deleteBody: 'As reuniões dentro dela não são apagadas.',
      deleteAction: 'Excluir',
      deleteLabel: (title: string) => `Excluir pasta ${title}`,
      renamedElsewhere: (title: string) =>
        `A pasta foi renomeada em outro lugar para “${title}”. O seu nome ficou no campo; saia dele para salvá-lo.`,
      deleteRefused: (title: string) => `A pasta mudou em outro lugar (agora “${title}”) e não foi excluída.`,
      deletedElsewhere: (title: string) =>
        `A pasta “${title}” foi excluída em outro lugar enquanto você a renomeava. Enter cria uma pasta com o nome digitado; Esc o descarta.`,
    },
    folderMenu: {
      moveTitle: 'Mover para',
      empty: 'Nenhuma pasta ainda. Crie uma em Pastas, na barra lateral.',
      changedElsewhere: (title: string) => `A pasta “${title}” mudou em outro lugar; ela aparece como está agora.`,
    },
    emptyState: {
      badge: 'Tudo pronto',
      heading: 'Sua próxima reunião já sai anotada.',
      body: 'Entre numa chamada do Teams e o orlavine pergunta se pode gravar. Se preferir, comece agora.',
      recordNow: 'Gravar agora',
      orWait: 'ou espere o aviso do Teams',
      steps: [
        {
          title: 'Entre na chamada',
          body: 'Um aviso aparece no canto da tela quando o Teams começa a usar o microfone.',
        },
        {
          title: 'Converse normalmente',
          body: 'O orlavine grava o microfone e o áudio da chamada, com o nome de cada pessoa.',
        },
        {
          title: 'Leia o resumo',
          body: 'Decisões e próximos passos assim que a chamada acaba.',
        },
      ],
      thatIsIt: 'só isso!',
    },
    accountFooter: {
      fallback: 'Conta orlavine',
      settingsLabel: 'Configurações',
    },
  },
  welcome: {
    eyebrow: 'Bem-vindo ao orlavine',
    heading1: 'Você conversa.',
    heading2: 'O orlavine anota.',
    body: 'Entre com a sua conta para transcrever e resumir as suas reuniões do Teams.',
    signIn: 'Entrar com o navegador',
    signingIn: 'Aguardando o navegador',
    createAccount: 'Ainda não tem conta?',
    createAccountLink: 'Criar conta grátis',
    browserNote: (host: string) => `Vamos abrir ${host} no seu navegador. Depois de entrar, o app volta sozinho para cá.`,
    handwriting: 'é rapidinho',
    benefits: ['Gravações ficam no seu computador'],
    preview: {
      eyebrow: 'Logo depois da reunião',
      heading: 'Resumo pronto',
      decisionsLabel: 'Decisões',
      decisionsText: 'O checkout fica para o sprint 33.',
      nextStepsLabel: 'Próximos passos',
      task1: 'Pedir o ambiente de testes',
      task2: 'Mandar o resumo no canal',
    },
  },
  windows: {
    widget: {
      open: 'Abrir orlavine',
      stop: 'Parar gravação',
    },
    callPrompt: {
      title: 'Chamada no Teams',
      body: 'Quer gravar e transcrever esta reunião?',
      close: 'Fechar',
      record: 'Gravar',
      dismiss: 'Agora não',
    },
    autoStop: {
      stopsIn: 'A gravação para em',
      keep: 'Continuar gravando',
      stop: 'Parar',
    },
    callEnd: {
      title: 'A chamada terminou',
      reason: 'A chamada do Teams foi encerrada.',
    },
    silence: {
      title: 'Ainda em reunião?',
      reason: 'Nenhuma fala há alguns minutos.',
    },
  },
};

export type TextTable = typeof pt;
