// The account's own texts, byte for byte. Pairs are Portuguese then English and
// are picked with `tr` when the error is made.
#pragma once

#include <string>
#include <string_view>

#include "core/i18n.h"

namespace orlavine::account {

struct TextPair {
  std::string_view pt;
  std::string_view en;
};

// The pair's text in the interface language of this moment.
inline std::string tr(const TextPair& text) { return orlavine::tr(text.pt, text.en); }

inline constexpr TextPair NO_SIGN_IN_PENDING{"Nenhum login em andamento. Clique em Entrar de novo.",
                                             "No sign-in in progress. Click Sign In again."};
inline constexpr TextPair SIGN_IN_STATE_MISMATCH{"O link de login não é deste pedido. Clique em Entrar de novo.",
                                                 "Sign-in link does not match this request. Click Sign In again."};
inline constexpr TextPair EXCHANGE_SIGN_IN_CODE{"trocar o código de login", "exchange the sign-in code"};
inline constexpr TextPair NO_TOKEN_RETURNED{"o servidor não devolveu o token", "server did not return a token"};
inline constexpr TextPair OPEN_BROWSER{"abrir o navegador", "open the browser"};
// The keyring's prompt was dismissed at sign-in: the one-time code is spent, and only a new sign-in stores one.
inline constexpr TextPair KEYRING_DECLINED{
    "O chaveiro do sistema continuou trancado e não guardou o seu login. Clique em Entrar com o navegador de novo e "
    "desbloqueie o chaveiro quando ele pedir.",
    "The system keyring stayed locked and did not store your sign-in. Click Sign in with browser again and unlock "
    "the keyring when it asks."};
inline constexpr TextPair SERVER_UNREACHABLE{"Não foi possível falar com o servidor do orlavine",
                                             "Could not reach the Orlavine server"};
inline constexpr TextPair READ_ACCOUNT_DATA{"ler os dados da conta", "read account data"};
// "O servidor do orlavine respondeu {}" / "Orlavine server responded {}": see account_details.

// Diagnostics (Portuguese only).
inline constexpr std::string_view LOG_AREA = "account";
inline constexpr std::string_view SIGN_IN_FAILED_LOG = "login falhou: {}";
inline constexpr std::string_view REVOKE_FAILED_LOG = "revogar token falhou: {}";
// The system's opener refused a page of the service (the window says it in a sentence).
inline constexpr std::string_view OPEN_BROWSER_FAILED_LOG = "abrir o navegador falhou: {}";

// The device name sent at sign-in when the environment names none.
inline constexpr std::string_view DEFAULT_DEVICE_NAME = "orlavine desktop";

// Events to the web interface.
inline constexpr std::string_view ACCOUNT_CHANGED_EVENT = "account:changed";
inline constexpr std::string_view ACCOUNT_ERROR_EVENT = "account:error";

}  // namespace orlavine::account
