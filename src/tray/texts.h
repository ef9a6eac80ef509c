// The tray's texts, Portuguese and English.
#pragma once

#include <string_view>

namespace orlavine::tray {

// The id the icon is created with and later looked up by for its menu and tooltip; it is not shown
// to the user.
inline constexpr std::string_view MAIN_ICON = "main";
inline constexpr std::string_view ICON_TOOLTIP = "Orlavine";
inline constexpr std::string_view DIALOG_TITLE = "Orlavine";
inline constexpr std::string_view LOG_AREA = "tray";

// Each `pick` chooses at the moment of the call, so a changed language shows once the text is
// built again. Both texts need the same placeholders in the same order: they are formatted through
// fmt::runtime, where a placeholder without an argument throws while running.
struct Bilingual {
  std::string_view pt;
  std::string_view en;
};

inline constexpr Bilingual OPEN_TEXT{"Abrir Orlavine", "Open Orlavine"};
inline constexpr Bilingual START_TEXT{"Iniciar gravação", "Start recording"};
// Shares the "record" item with START_TEXT; while recording, the refresh replaces it with
// STOP_WITH_TIME.
inline constexpr Bilingual STOP_TEXT{"Parar gravação", "Stop recording"};
inline constexpr Bilingual CANCEL_TEXT{"Cancelar gravação", "Cancel recording"};
inline constexpr Bilingual SETTINGS_TEXT{"Configurações", "Settings"};
inline constexpr std::string_view VERSION_TEXT = "Orlavine v{}";
inline constexpr Bilingual DIAGNOSTICS_TEXT{"Diagnóstico", "Diagnostics"};
inline constexpr Bilingual DATA_DIR_TEXT{"Abrir pasta de dados", "Open data folder"};
inline constexpr Bilingual MCP_STATUS_TEXT{"Copiar status do servidor MCP", "Copy MCP server status"};
inline constexpr Bilingual QUIT_TEXT{"Sair", "Quit"};

inline constexpr Bilingual UPDATE_IDLE{"Verificar atualizações", "Check for updates"};
inline constexpr Bilingual UPDATE_CHECKING{"Verificando atualizações...", "Checking for updates..."};
inline constexpr Bilingual UPDATE_UP_TO_DATE{"Atualizado", "Up to date"};
inline constexpr Bilingual UPDATE_AVAILABLE{"Instalar v{}", "Install v{}"};
inline constexpr Bilingual UPDATE_INSTALLING{"Instalando v{}...", "Installing v{}..."};
// The item stays enabled after a failure, and a click on it starts a new check, not the failed
// install.
inline constexpr Bilingual UPDATE_FAILED{"Falha ao atualizar. Tentar de novo", "Update failed. Try again"};

// The placeholder takes elapsed_text: 65 seconds read "01:05", 3725 read "1:02:05".
inline constexpr Bilingual RECORDING_TOOLTIP{"Orlavine - gravando {}", "Orlavine - recording {}"};
inline constexpr Bilingual STOP_WITH_TIME{"Parar gravação ({})", "Stop recording ({})"};

// A recording stopped because a channel could no longer be written; the
// channels by the names the recording view gives them.
inline constexpr Bilingual RECORDING_FAULT_TEXT{
    "A gravação parou: não foi possível gravar {} ({}). O que foi gravado até aqui foi mantido.",
    "The recording stopped: {} could not be recorded ({}). What was recorded so far was kept."};
// tell_recording_fault uses this name for every channel other than "outros".
inline constexpr Bilingual MICROPHONE_CHANNEL{"Seu microfone", "Your microphone"};
// The system's handler or clipboard refused: what the user can do instead
// (the system's own words go to the log).
inline constexpr Bilingual DATA_DIR_NOT_OPENED{
    "Não foi possível abrir a pasta de dados ({}). Abra-a pelo gerenciador de arquivos.",
    "Could not open the data folder ({}). Open it from the file manager."};
inline constexpr Bilingual STATUS_NOT_COPIED{
    "Não foi possível copiar o status do servidor MCP: a área de transferência não está disponível. Tente de novo.",
    "Could not copy the MCP server status: the clipboard is not available. Try again."};
inline constexpr Bilingual CALL_AUDIO_CHANNEL{"Áudio da chamada", "Call audio"};

inline constexpr Bilingual MCP_DISABLED{"Servidor MCP desativado", "MCP server disabled"};
// An error is tested before `running`, so it is reported even if the server also counts as
// running.
inline constexpr Bilingual MCP_ERROR{"Servidor MCP com erro: {}", "MCP server error: {}"};
// The port fills the first placeholder and the error the second; this text is chosen over
// MCP_ERROR only when both are present.
inline constexpr Bilingual MCP_PORT_TAKEN{
    "Servidor MCP não está rodando: a porta {} já está em uso por outro programa ({})",
    "MCP server not running: port {} is already in use by another program ({})"};
inline constexpr Bilingual MCP_ACTIVE{"Servidor MCP ativo em {}", "MCP server active at {}"};
// What remains for an enabled server with neither an error nor `running` set.
inline constexpr Bilingual MCP_STARTING{"Servidor MCP iniciando em {}", "MCP server starting at {}"};

// The log texts have one language, whatever the interface shows. Those with a placeholder go
// through logf with the error's full text, the others through log_line.
inline constexpr std::string_view LOG_MENU = "menu: {}";
inline constexpr std::string_view LOG_ERROR_DIALOG = "erro mostrado ao usuário: {}";
inline constexpr std::string_view LOG_STOP_AT_QUIT = "parar gravação ao sair: {}";
// Written when the wait of wind_down reaches its 20 seconds with a meeting still in
// `transcribing`; the quit then goes on.
inline constexpr std::string_view LOG_QUIT_BEFORE_TRANSCRIBED =
    "saindo antes do fim da transcrição; a próxima abertura a retoma";
inline constexpr std::string_view LOG_QUIT_BEFORE_EDITS_SAVED =
    "saindo com edições que não puderam ser salvas";
// Also covers an updater that could not be made, since that happens inside the same check.
inline constexpr std::string_view LOG_CHECK = "verificar atualização: {}";
inline constexpr std::string_view LOG_INSTALL = "instalar atualização: {}";

}  // namespace orlavine::tray
