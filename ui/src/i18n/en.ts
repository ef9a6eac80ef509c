import type { TextTable } from './pt';
import osErrors from './systemErrors.json';
import programErrors from './programErrors.json';

// English texts, key for key the same shape as the Portuguese table.

function plural(n: number, one: string, many: string): string {
  return n === 1 ? one : many;
}

function joinList(items: string[], and: string): string {
  if (items.length <= 1) return items.join('');
  return `${items.slice(0, -1).join(', ')}${and}${items[items.length - 1]}`;
}

export const en: TextTable = {
  app: {
    connecting: 'Connecting…',
    backendFailed: {
      title: 'Backend did not respond',
      body: 'Something blocked the app from starting. Try reopening it; if it persists, report the issue with the console logs.',
      retry: 'Try again',
    },
    sidebar: {
      expand: 'Expand sidebar',
      collapse: 'Collapse sidebar',
    },
    titlebar: {
      minimize: 'Minimize',
      maximize: 'Maximize',
      restore: 'Restore',
      close: 'Close',
    },
    recording: {
      startError: (error: string) => `Could not start recording: ${error}`,
      stopError: (error: string) => `Error stopping recording: ${error}`,
      faultStopped: (channel: string, error: string) =>
        `The recording stopped: ${channel} could not be recorded (${error}). What was recorded so far was kept.`,
    },
    api: {
      micNotStarted: (error: string) => `Microphone did not start: ${error}`,
      systemNotStarted: (error: string) => `System audio did not start: ${error}`,
    },
    emptyFolder: 'No meetings in this folder. Right-click a meeting to move it.',
    importError: (error: string) => `Could not import: ${error}`,
    quitNotSaved: (error: string, kept: boolean) =>
      `orlavine is closing and could not save what you typed: ${error} ${kept
        ? 'The text is kept and comes back when you open orlavine again.'
        : 'Free up some space now: in a few seconds the text is lost.'}`,
    meetingRemoved: (title: string) =>
      `The meeting “${title}” was removed outside orlavine. What you were typing in it is kept and comes back if the meeting does.`,
    importConfirm: {
      body: 'It comes in as a new meeting on this computer.',
      action: 'Import',
      contents: (segmentCount: number, hasSummary: boolean, hasPrivateNotes: boolean) => {
        const items = [plural(segmentCount, 'Transcript with 1 line', `Transcript with ${segmentCount} lines`)];
        if (hasSummary) items.push('summary');
        if (hasPrivateNotes) items.push('private notes');
        return `${joinList(items, ' and ')}. No audio.`;
      },
    },
    setAside: {
      title: 'Files set aside',
      body: 'orlavine found things it could not use where its folders and files go, and set them aside without reading or deleting them:',
      line: (path: string, what: string, aside: string) => `${path} (${what}) → ${aside}`,
      what: (kind: string, uid: number | null, target: string | null) => {
        const base = kind === 'link' ? `a symbolic link (to ${target ?? ''})`
          : kind === 'folder' ? 'a folder'
            : kind === 'file' ? 'a file'
              : kind === 'special' ? 'a special file' : 'nothing';
        return uid === null || kind === 'link' || kind === 'nothing' ? base : `${base} of another user (uid ${uid})`;
      },
      advice: 'Nothing was lost: orlavine carries on with new files in their place. If you did not put them there, check who else uses this computer. Once you no longer need them, you can delete them.',
      ok: 'Got it',
      moved: (path: string, now: string) => `${path} no longer leads to the data folder orlavine opened at the start. It keeps using that folder${now ? ` (now at ${now})` : ''} and writes nothing to what is at ${path} now. If you did not change it, check who else uses this computer; restart orlavine to use what is there.`,
    },
    update: {
      installing: 'Downloading update. orlavine will restart automatically.',
      failed: 'Could not install the update.',
      available: (version: string) => `orlavine ${version} available.`,
      install: 'Update',
      retry: 'Try again',
    },
  },
  common: {
    systemErrors: {
      diskFull: osErrors.diskFull.en,
      noPermission: osErrors.noPermission.en,
      readOnly: osErrors.readOnly.en,
      inputOutput: osErrors.inputOutput.en,
      noConnection: 'Could not reach the server. Check your internet connection and try again.',
      timedOut: 'The server took too long to answer. Check your internet connection and try again.',
      insecure: "Could not open a secure connection to the server. Check that the computer's date and time are right and that the network does not block the connection, then try again.",
      dropped: 'The connection to the server dropped. Try again.',
      noBrowser: 'Could not open the browser. Check that the system has a default browser and try again.',
      micMissing: 'No microphone was found. Connect a microphone and start a new recording.',
      micSilent: 'The microphone did not respond. Check that it is connected and start a new recording.',
      micUnavailable: 'The system did not hand over the microphone. Check that it is connected and free, or choose another in Settings, and start a new recording.',
      systemAudioUnavailable: 'The system did not hand over the call audio. Check the sound output in Settings and start a new recording.',
    },
    programErrors: {
      notSignedIn: programErrors.notSignedIn.en,
      noAudio: programErrors.noAudio.en,
      interrupted: programErrors.interrupted.en,
      rateLimited: programErrors.rateLimited.en,
    },
    intlLocale: 'en-US',
    selfSpeaker: 'You',
    unknownSpeaker: 'Others',
    cancel: 'Cancel',
    dismissNotice: 'Dismiss',
    today: 'Today',
    yesterday: 'Yesterday',
    weekdays: ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'],
    months: ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'],
    dayLabel: (weekday: string, day: number, month: string) => `${weekday}, ${month} ${day}`,
    durationMin: (m: number) => `${m} min`,
    durationHour: (h: number) => `${h} hr`,
    durationHourMin: (h: number, m: number) => `${h} hr ${m} min`,
  },
  session: {
    view: {
      titleLabel: 'Meeting title',
      contentTabList: 'Meeting content',
      summaryTab: 'Summary',
      notesTab: 'My notes',
      transcriptToggle: 'Transcript',
      copyResume: 'Copy summary',
      retranscribe: 'Re-transcribe',
      retranscribeTitle: 'Re-transcribe (replaces current transcript)',
      retranscribeUnavailable: 'Re-transcribe unavailable',
      audioNotHere: 'Audio is not on this computer',
      deleteSession: 'Delete meeting',
      export: 'Export meeting',
      exportTitle: 'Export as .orla (no audio) to share',
      exported: 'Meeting exported.',
      participants: (n: number) => plural(n, '1 participant', `${n} participants`),
      notFound: 'Meeting not found.',
      summaryCopied: 'Summary copied.',
    },
    confirmDelete: {
      title: 'Delete this meeting?',
      body: 'The recording and transcript will be deleted.',
      action: 'Delete',
    },
    confirmRetranscribe: {
      title: 'Re-transcribe this meeting?',
      body: 'The current transcript will be replaced by a new run. The audio is preserved.',
      action: 'Re-transcribe',
    },
    errors: {
      retranscribe: (error: string) => `Could not re-transcribe: ${error}`,
      copyResume: (error: string) => `Could not copy summary: ${error}`,
      export: (error: string) => `Could not export: ${error}`,
      updateTitle: (error: string) => `Could not rename meeting: ${error}`,
      titleChanged: (title: string) => `The title was changed elsewhere to “${title}”. Yours stays in the field; leave it to save it.`,
      deleteSession: (error: string) => `Could not delete meeting: ${error}`,
    },
    statusCards: {
      recordingSaved: 'Recording saved',
      transcriptReady: 'Transcript ready',
      writingSummary: 'Writing summary…',
      canStartAnother: 'You can start another recording in the meantime.',
      generateSummary: 'Generate summary',
      regenerateSummary: 'Regenerate summary',
      transcriptFailed: 'Transcript failed',
      summaryFailed: 'Summary failed',
      transcriptFailedBody: 'Something went wrong during transcription. The recording is saved.',
      transcriptFailedBodyNoAudio: 'Something went wrong during transcription, and the recording is not on this computer.',
      piecesMissing: (failed: number, total: number) => `Incomplete transcript: ${failed} of ${total} pieces failed`,
      piecesMissingBody: 'These stretches of the recording have no transcript; the recording is saved and can be transcribed again:',
      pieceKept: 'earlier text kept',
      processingFallback: 'Transcribing…',
      queue: {
        label: 'In queue',
        title: 'Queued for transcription',
        body: 'Starts as soon as the previous meeting finishes.',
      },
      errorCard: {
        retrying: 'Retrying…',
        retry: 'Try again',
      },
    },
    // The program's progress lines, which it always writes in Portuguese.
    progress: {
      'Gravando…': 'Recording…',
      'Na fila para transcrição…': 'Queued for transcription…',
      'Na fila para transcrição (retomada)…': 'Queued for transcription (resumed)…',
      'Finalizando transcrição…': 'Finishing transcription…',
      'Transcrevendo (pode levar alguns minutos)…': 'Transcribing (may take a few minutes)…',
      'Pronto.': 'Done.',
      'Falhou.': 'Failed.',
      'Interrompida.': 'Interrupted.',
    },
    recording: {
      status: 'Recording',
      stop: 'Stop and summarize',
      stopping: 'Stopping…',
      titleHint: 'The summary will suggest a title when the meeting ends.',
      microphone: 'Your microphone',
      notStarted: 'did not start',
      callAudio: 'Call audio',
      liveTranscription: 'Transcribing live',
      notesTitle: 'My notes',
    },
    transcript: {
      title: 'Transcript',
      close: 'Close transcript',
      segments: (n: number) => plural(n, '1 segment', `${n} segments`),
      processingFallback: 'Queued for transcription…',
      search: {
        placeholder: 'Search transcript',
        label: 'Search transcript',
        clear: 'Clear search',
        results: (n: number) => plural(n, '1 segment', `${n} segments`),
      },
      filter: {
        label: 'Filter by speaker',
        all: 'All',
      },
      sort: {
        label: 'Segment order',
        oldest: 'Oldest first',
        newest: 'Newest first',
      },
      copy: 'Copy segment',
      copied: 'Segment copied',
      copyError: (error: string) => `Could not copy: ${error}`,
      empty: 'Transcript not yet available.',
      noResults: 'No segments found.',
      edited: 'edited',
      earlier: 'earlier',
      earlierTitle: 'From the earlier transcription: this stretch was not transcribed again',
      segmentLabel: (speaker: string, time: string) => `Segment by ${speaker} at ${time}`,
      playSegment: 'Play this segment',
      pauseSegment: 'Pause this segment',
      audioUnavailable: 'Audio unavailable',
      footer: {
        edited: 'You edited the transcript.',
        undo: 'Undo',
        save: 'Save changes',
      },
      learn: {
        title: 'Save these corrections?',
        body: 'Next time, these replacements will be applied automatically. The app learns your vocabulary.',
        readError: (error: string) => `Could not read your corrections; nothing was saved: ${error}`,
        later: 'Not now',
        save: 'Save selected',
      },
      playbackError: 'Could not play audio for this segment.',
      saveError: (error: string) => `Could not save: ${error}`,
      changedElsewhere: 'Another change came in; your edits were kept on top of it.',
      conflict: {
        waiting: 'Another change came in and changed segments you edited: choose a version of each before saving.',
        text: 'This segment changed elsewhere while you were editing.',
        speaker: 'Who spoke in this segment changed elsewhere while you were editing.',
      },
    },
    speakerPicker: {
      triggerLabel: (name: string) => `Who spoke in this segment: ${name}`,
      menuLabel: 'Who spoke in this segment',
    },
    player: {
      play: 'Play recording',
      pause: 'Pause',
    },
    folders: {
      removeFrom: (title: string) => `Remove from folder ${title}`,
      addTo: 'Add to folder',
      addLabel: 'Folder',
    },
    aside: {
      nextSteps: 'Next steps',
      participants: 'Participants',
    },
    notes: {
      placeholder: 'Write anything you want to remember about this meeting…',
      help: 'Your notes are separate from the generated summary.',
      saving: 'Saving…',
      saved: 'Saved',
      saveError: 'Could not save',
      loadError: 'Could not load',
      choosing: 'Choose which text to keep',
      conflict: {
        title: 'These notes changed elsewhere while you were typing.',
        other: 'The other version',
        keepBoth: 'Keep both',
        keepMine: 'Keep mine',
        useOther: 'Use the other',
      },
      label: 'My notes',
    },
    drafts: {
      restored: 'This had not been saved when orlavine closed. It is back where you left off.',
      keep: 'Keep and save',
      discard: 'Discard',
    },
  },
  settings: {
    language: {
      title: 'Language',
      lead: "Language of the app's menus and text. Meeting language is under Transcription.",
      system: 'Automatic',
      pt: 'Português',
      en: 'English',
    },
    startup: {
      title: 'Start with the system',
      lead: 'Opens orlavine in the tray when you sign in to the computer, ready to record.',
      on: 'On',
      off: 'Off',
    },
    nav: {
      back: 'Back to meetings',
      title: 'Settings',
      sectionLabel: 'Settings sections',
      sections: {
        conta: 'Account',
        aparencia: 'Appearance',
        audio: 'Audio',
        transcricao: 'Transcription',
        integracoes: 'Integrations',
        armazenamento: 'Storage',
      },
    },
    account: {
      heading: 'Account',
      fallback: 'orlavine account',
      manage: 'Manage on site',
      signOut: 'Sign out',
      signOutNote: 'Signing out disconnects this computer from your account. Recorded meetings stay here.',
    },
    appearance: {
      heading: 'Appearance',
      lead: 'Choose light or dark, or let orlavine follow the system.',
      radioLabel: 'Theme',
      options: {
        system: 'Automatic',
        light: 'Light',
        dark: 'Dark',
      },
    },
    audio: {
      heading: 'Audio',
      lead: 'Choose the microphone and where sound plays. Takes effect from the next recording.',
      microphone: 'Microphone',
      output: 'Output',
      automatic: 'Automatic',
      automaticDetail: 'Built-in mic, otherwise the system default',
      systemDefault: 'System default',
      disconnected: 'Disconnected',
      defaultBadge: 'Default',
      outputHintWindows: 'orlavine records what plays through this output, and recordings play through it.',
    },
    transcription: {
      heading: 'Transcription',
      lead: 'Audio is sent to the orlavine server only for transcription and summarization.',
      language: {
        title: 'Meeting language',
        lead: 'Automatic detects the spoken language. Pick a language if your meetings are always in it: transcripts get more accurate. Notes follow the language of the conversation.',
        auto: 'Automatic',
        pt: 'Português',
        en: 'English',
      },
      correctionsHeading: 'Corrections dictionary',
      correctionsLead: 'Replacements applied automatically to every transcript - great for names and technical terms. The app also suggests corrections when you edit a transcript.',
      corrections: {
        colFrom: 'As transcribed',
        colTo: 'Correct',
        fromLabel: (n: number) => `As transcribed, correction ${n}`,
        toLabel: (n: number) => `Correct, correction ${n}`,
        removeLabel: (n: number) => `Remove correction ${n}`,
        add: 'Add correction',
      },
    },
    integrations: {
      heading: 'Integrations',
      lead: 'Use your meetings in other tools.',
      mcp: {
        heading: 'MCP server',
        body: 'Lets agents like Claude Code search, read, and organize your meetings. Only accepts connections from this computer.',
        status: {
          disabled: 'Disabled',
          active: 'Active',
          error: 'Error',
          starting: 'Starting…',
        },
        addressLabel: 'Address',
        commandLabel: 'Command',
        copiedLabel: 'Copied',
        copyLabel: (label: string) => `Copy ${label.toLowerCase()}`,
        portTaken: (port: number) =>
          `The MCP server is not running: port ${port} is already in use by another program. Assistants set up with this address would talk to that program, not to orlavine. Close it, or change the port and reopen the app.`,
        configBefore: 'Port and activation settings are in',
        configAfter: '. After changing, reopen the app.',
      },
    },
    storage: {
      heading: 'Storage',
      lead: 'Recordings are stored on this computer.',
      recordings: {
        eyebrow: 'Recorded audio',
        inFiles: (n: number) => plural(n, 'in 1 recording', `in ${n} recordings`),
        description: 'Deleting audio frees up space. Transcripts, summaries, and notes remain. Recordings in progress or queued are not deleted.',
        pruneTitle: 'Delete audio older than',
        pruneLabels: {
          day: '1 day',
          week: '1 week',
          month: '1 month',
          all: 'Everything',
        },
        confirmSuffix: 'confirm?',
        noneFreed: 'No audio found for that period.',
        freed: (size: string) => `${size} freed.`,
      },
    },
  },
  sidebar: {
    nav: 'Meetings',
    search: {
      label: 'Search meetings',
      placeholder: 'Search meetings',
    },
    session: {
      recording: 'Recording',
      failed: 'Failed',
      transcribing: 'Transcribing…',
    },
    empty: {
      noResults: 'No results.',
      noMeetings: 'No meetings yet.',
      startFirst: 'Record the first one.',
    },
    liveCard: {
      stopLabel: 'Stop recording',
    },
    record: {
      starting: 'Starting…',
      newRecording: 'New recording',
    },
    rail: {
      nav: 'Navigation',
      newRecording: 'New recording',
      meetings: 'Meetings',
      settings: 'Settings',
    },
    folderNav: {
      heading: 'Folders',
      newFolder: 'New folder',
      allMeetings: 'All meetings',
      folderNameLabel: 'Folder name',
      folderNamePlaceholder: 'Folder name',
      newFolderLabel: 'New folder name',
      doubleClickRename: 'Double-click to rename',
      deleteTitle: (title: string) => `Delete folder "${title}"?`,
      deleteBody: 'Meetings inside are not deleted.',
      deleteAction: 'Delete',
      deleteLabel: (title: string) => `Delete folder ${title}`,
      renamedElsewhere: (title: string) =>
        `The folder was renamed elsewhere to “${title}”. Your name stays in the field; leave it to save it.`,
      deleteRefused: (title: string) => `The folder changed elsewhere (now “${title}”) and was not deleted.`,
      deletedElsewhere: (title: string) =>
        `The folder “${title}” was deleted elsewhere while you were renaming it. Enter creates a folder with the name you typed; Esc discards it.`,
    },
    folderMenu: {
      moveTitle: 'Move to',
      empty: 'No folders yet. Create one in Folders on the sidebar.',
      changedElsewhere: (title: string) => `The folder “${title}” changed elsewhere; it is shown as it stands now.`,
    },
    emptyState: {
      badge: 'All set',
      heading: 'Your next meeting, already written up.',
      body: 'Join a Teams call and orlavine asks if it can record. Or start now.',
      recordNow: 'Record now',
      orWait: 'or wait for the Teams prompt',
      steps: [
        {
          title: 'Join the call',
          body: 'A prompt appears when Teams starts using the microphone.',
        },
        {
          title: 'Talk as usual',
          body: 'orlavine records your mic and the call audio, labeling each speaker.',
        },
        {
          title: 'Read the summary',
          body: 'Decisions and next steps as soon as the call ends.',
        },
      ],
      thatIsIt: "that's it!",
    },
    accountFooter: {
      fallback: 'orlavine account',
      settingsLabel: 'Settings',
    },
  },
  welcome: {
    eyebrow: 'Welcome to orlavine',
    heading1: 'You talk.',
    heading2: 'orlavine takes notes.',
    body: 'Sign in with your account to transcribe and summarize your Teams meetings.',
    signIn: 'Sign in with browser',
    signingIn: 'Waiting for browser',
    createAccount: 'No account yet?',
    createAccountLink: 'Create free account',
    browserNote: (host: string) => `We'll open ${host} in your browser. After signing in, the app comes back here.`,
    handwriting: "it's quick",
    benefits: ['Recordings stay on your computer'],
    preview: {
      eyebrow: 'Right after the meeting',
      heading: 'Summary ready',
      decisionsLabel: 'Decisions',
      decisionsText: 'Checkout moves to sprint 33.',
      nextStepsLabel: 'Next steps',
      task1: 'Request the test environment',
      task2: 'Send the summary to the channel',
    },
  },
  windows: {
    widget: {
      open: 'Open orlavine',
      stop: 'Stop recording',
    },
    callPrompt: {
      title: 'Teams call',
      body: 'Record and transcribe this meeting?',
      close: 'Close',
      record: 'Record',
      dismiss: 'Not now',
    },
    autoStop: {
      stopsIn: 'Recording stops in',
      keep: 'Keep recording',
      stop: 'Stop',
    },
    callEnd: {
      title: 'Call ended',
      reason: 'The Teams call has ended.',
    },
    silence: {
      title: 'Still in a meeting?',
      reason: 'No speech detected for a few minutes.',
    },
  },
};

