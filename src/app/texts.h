// The start-up's own texts, byte for byte.
#pragma once

#include <chrono>
#include <string_view>

namespace orlavine::app {

inline constexpr std::string_view LOG_AREA = "orlavine";

inline constexpr const char* MIGRATION_FAILED_LOG = "falha ao migrar {} para {}: {}";
inline constexpr const char* DATA_DIR_NARROWED_LOG =
    "a pasta de dados {} estava aberta a outros usuários ({:04o}); agora só o dono a acessa (0700)";
inline constexpr const char* FOLDER_NARROWED_LOG =
    "a pasta {} estava aberta a outros usuários ({:04o}); agora só o dono a acessa (0700)";
inline constexpr const char* DATA_DIR_NOT_OURS = "é {}; o Orlavine só usa uma pasta do próprio usuário";
inline constexpr const char* DATA_DIR_WAY_NOT_OURS =
    "{}, no caminho até ela, que assim pode ser desviado para outra pasta; o Orlavine só usa um caminho que só o "
    "próprio usuário ou o sistema podem mudar";
inline constexpr const char* DATA_DIR_LINK_LEADS_NOWHERE =
    "é {}, que não leva a pasta alguma (um disco que não está montado?)";
inline constexpr const char* LOCK_SET_ASIDE_LOG =
    "{} era {}; agora está em {}, e uma trava nova, só do dono, toma o lugar";
inline constexpr const char* LOCK_TAKEN_FROM_OTHERS_LOG =
    "{} estava travado por {}, não por uma instância do Orlavine deste usuário; uma trava nova, só do dono, toma o "
    "lugar";
inline constexpr const char* DATA_DIR_NARROW_FAILED_LOG = "não consegui fechar a pasta de dados {} a outros usuários: {}";
inline constexpr const char* EMPTY_CONFIG_LOG = "config inicial vazio ({}); usando defaults";
inline constexpr const char* DATA_DIR_IN_USE_LOG =
    "a pasta de dados {} já está em uso por outra instância do Orlavine (outra sessão?); esta termina sem tocar em nada";
inline constexpr const char* DATA_DIR_LOCK_FAILED_LOG = "não consegui travar a pasta de dados {}: {}; encerrando";
inline constexpr std::string_view START_FAILED = "erro ao iniciar o orlavine";

// What the user is told in a window, not only in the log: a start that ends
// before any window (the data folder's path and why). What the start set
// aside the main window tells itself, in its language (take_set_aside).
inline constexpr std::string_view DIALOG_TITLE = "Orlavine";
inline constexpr const char* START_STOPPED_PT = "O Orlavine não pôde iniciar.\n\nPasta de dados {}: {}";
inline constexpr const char* START_STOPPED_EN = "Orlavine could not start.\n\nData folder {}: {}";
inline constexpr const char* HOME_NOT_ABSOLUTE_PT =
    "O Orlavine não pôde iniciar.\n\nA variável HOME ({}) não é um caminho absoluto: o Orlavine não sabe onde fica a "
    "pasta do usuário, e não cria uma biblioteca nova e vazia na pasta atual.";
inline constexpr const char* HOME_NOT_ABSOLUTE_EN =
    "Orlavine could not start.\n\nHOME ({}) is not an absolute path: Orlavine cannot tell where the user's folder "
    "is, and does not make a new, empty library in the current folder.";
inline constexpr const char* END_SIGNAL_LOG = "sinal {} recebido; encerrando como Sair";
inline constexpr const char* END_SIGNAL_AGAIN_LOG = "sinal {} recebido; o encerramento já está em andamento";
inline constexpr std::string_view SLOW_EXIT_LOG = "encerramento passou de 5 s; saindo sem esperar o resto";

// How long the process may take to end once its windows are gone.
inline constexpr std::chrono::seconds EXIT_LIMIT{5};
// How long an assistant's tool call waits for crash recovery at start-up.
inline constexpr std::chrono::seconds LIBRARY_WAIT_LIMIT{30};

// Events.
inline constexpr std::string_view DEEP_LINK_EVENT = "deep-link://new-url";
inline constexpr std::string_view PACKAGE_OPEN_REQUEST_EVENT = "package:open-request";
// Something was set aside after the main window took the list (null).
inline constexpr std::string_view SET_ASIDE_EVENT = "library:set-aside";
// The call detector's view changed: a call began or ended (null).
inline constexpr std::string_view CALL_CHANGED_EVENT = "call:changed";

// The command-line switch of a start at login.
inline constexpr std::string_view AUTOSTART_ARG = "--autostart";

inline constexpr std::string_view MAIN_WINDOW = "main";

// What crash recovery writes into interrupted meetings (progress texts are
// always Portuguese; the web interface translates them).
inline constexpr std::string_view RECOVERED_PROGRESS = "Na fila para transcrição (retomada)…";
inline constexpr std::string_view INTERRUPTED_PROGRESS = "Interrompida.";
inline constexpr std::string_view INTERRUPTED_ERROR_PT = "Sessão interrompida sem áudio recuperável.";
inline constexpr std::string_view INTERRUPTED_ERROR_EN = "Session interrupted with no recoverable audio.";

}  // namespace orlavine::app
