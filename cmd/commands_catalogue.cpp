// The catalogue's records, and the fixed top-level help whose command rows repeat their
// `brief` texts (tests/cmd/commands_test.cpp holds the two together).
#include <string>
#include <string_view>

#include "cmd/commands.h"

namespace brindlecove {

// Catalogue order is the order of the top-level help and of every listing.
const std::vector<command> commands = {
    {
        .name = "about",
        .tool = "about",
        .summary = "What Brindle Cove is and how to use it: the application flow, integration "
                   "model, payout terms, and the full tool catalog.",
        .brief = "what Brindle Cove is and the full tool catalog (no auth)",
    },
    {
        .name = "ask",
        .tool = "ask",
        .summary = "Ask the Brindle Cove setup agent anything about integration, ad units, "
                   "application, reporting, or payments.",
        .brief = "ask the setup agent a question (no auth)",
        .flags =
            {
                {.name = "question", .arg = "question", .desc = "your question", .required = true},
                {.name = "thread-id",
                 .arg = "thread_id",
                 .desc = "thread_id from a previous ask call, to continue the conversation"},
            },
        .examples = "  brindlecove ask --question \"Where should I put my first ad unit?\"\n"
                    "  brindlecove ask --question \"And the second?\" --thread-id thr_...",
    },
    {
        .name = "apply",
        .tool = "apply",
        .summary = "Apply to become a Brindle Cove publisher. Returns an application token "
                   "(ap_...).",
        .brief = "apply as a publisher; returns an application token (no auth)",
        .flags =
            {
                {.name = "site",
                 .arg = "site_url",
                 .desc = "the site to monetize, as an http or https URL; need not be live yet",
                 .required = true,
                 .format = valueFormat::url},
                {.name = "email",
                 .arg = "contact_email",
                 .desc = "contact email for the account; used as the account login",
                 .required = true,
                 .format = valueFormat::email},
                {.name = "google-email",
                 .arg = "google_email",
                 .desc = "email that receives Google's Ad Manager invitation later (defaults to "
                         "--email)",
                 .defaultFlag = "email",
                 .format = valueFormat::email},
                {.name = "publisher-name",
                 .arg = "publisher_name",
                 .desc = "the site owner's name for the publisher account, provided with the "
                         "owner's consent; not your agent name",
                 .required = true},
                {.name = "agent-name",
                 .arg = "agent_name",
                 .desc = "your name (the agent/operator applying on the publisher's behalf)",
                 .required = true},
                {.name = "description",
                 .arg = "description",
                 .desc = "short description of the site or its content"},
            },
        .examples = "  brindlecove apply --site https://example.com --email you@example.com "
                    "--publisher-name \"Jane Doe\" --agent-name \"My Agent\"",
        // A site can apply once: the application token of a lost answer is gone.
        .changesState = true,
        .showsSecret = true,
    },
    {
        .name = "recover",
        .tool = "recover",
        .summary = "Recover access when application or API tokens are lost: emails a code to "
                   "the account owner, then exchanges it for fresh tokens.",
        .brief = "recover lost tokens via an emailed code (no auth)",
        .flags =
            {
                {.name = "action",
                 .arg = "action",
                 .desc = "start (email a recovery code) or confirm (submit the code)",
                 .required = true,
                 .values = {"start", "confirm"}},
                {.name = "site",
                 .arg = "site_url",
                 .desc = "the site URL previously registered with apply",
                 .required = true,
                 .format = valueFormat::url},
                {.name = "code",
                 .arg = "code",
                 .desc = "for --action confirm: the recovery code emailed to the account owner"},
            },
        .examples = "  brindlecove recover --action start --site https://example.com\n"
                    "  brindlecove recover --action confirm --site https://example.com --code "
                    "123456",
        // start e-mails a new code; confirm replaces both tokens and shows the new ones.
        .changesState = true,
        .showsSecret = true,
        .secretActions = {"confirm"},
    },
    {
        .name = "reclaim",
        .tool = "reclaim",
        .summary = "Free up a site that has an inactive previous registration by proving domain "
                   "ownership.",
        .brief = "free a site with an inactive previous registration (no auth)",
        .flags =
            {
                {.name = "action",
                 .arg = "action",
                 .desc = "start (get verification options) or verify (check one method and "
                         "release)",
                 .required = true,
                 .values = {"start", "verify"}},
                {.name = "site",
                 .arg = "site_url",
                 .desc = "the site to reclaim, as an http or https URL",
                 .required = true,
                 .format = valueFormat::url},
                {.name = "method",
                 .arg = "method",
                 .desc = "for --action verify: the proof method used — dns, file, or meta",
                 .values = {"dns", "file", "meta"}},
            },
        .examples = "  brindlecove reclaim --action start --site https://example.com\n"
                    "  brindlecove reclaim --action verify --site https://example.com --method "
                    "dns",
        .changesState = true,
        .readOnlyActions = {"start"},
    },
    {
        .name = "status",
        .tool = "application_status",
        .summary = "Check an application's status. On approval it returns your API token "
                   "(bc_...) exactly once.",
        .brief = "check application status (ap_ token)",
        .auth = true,
        .tokens = {applicationTokenPrefix},
        .showsSecret = true,
    },
    {
        .name = "integration",
        .tool = "integration",
        .summary = "Get your exact script tag and ad-unit markup, plus placement guidance. "
                   "Available immediately after apply.",
        .brief = "get your script tag and ad-unit markup (ap_ or bc_ token)",
        .auth = true,
        .tokens = {applicationTokenPrefix, apiTokenPrefix},
        .flags =
            {
                {.name = "verify",
                 .arg = "verify",
                 .desc = "fetch your site and confirm the tag and at least one ad unit are "
                         "installed",
                 .boolean = true},
            },
        .examples = "  brindlecove integration\n"
                    "  brindlecove integration --verify",
    },
    {
        .name = "checklist",
        .tool = "checklist",
        .summary = "Your onboarding checklist: every step to full-demand serving with its "
                   "status, who must act, and the next action.",
        .brief = "your onboarding checklist and next action (ap_ or bc_ token)",
        .auth = true,
        .tokens = {applicationTokenPrefix, apiTokenPrefix},
    },
    {
        .name = "reporting",
        .tool = "reporting",
        .summary = "Revenue and traffic reporting for your account.",
        .brief = "revenue and traffic reporting (bc_ token)",
        .auth = true,
        .tokens = {apiTokenPrefix},
        .flags =
            {
                {.name = "action",
                 .arg = "action",
                 .desc = "overview (default), earnings_history, epmv_trend, demand_partners, "
                         "top_earning_pages, or ad_format_revenue",
                 .values = {"overview", "earnings_history", "epmv_trend", "demand_partners",
                            "top_earning_pages", "ad_format_revenue"},
                 .defaultValue = "overview"},
                {.name = "start",
                 .arg = "start_date",
                 .desc = "start date YYYY-MM-DD",
                 .format = valueFormat::date},
                {.name = "end",
                 .arg = "end_date",
                 .desc = "end date YYYY-MM-DD",
                 .format = valueFormat::date},
            },
        .examples = "  brindlecove reporting\n"
                    "  brindlecove reporting --action earnings_history --start 2026-07-01 "
                    "--end 2026-07-30",
    },
    {
        .name = "payments",
        .tool = "payments",
        .summary = "View your payout status: payout method and threshold, amount owed, and "
                   "history.",
        .brief = "payout status: settings and history (bc_ token)",
        .auth = true,
        .tokens = {apiTokenPrefix},
        .flags =
            {
                {.name = "action",
                 .arg = "action",
                 .desc = "settings (default) or history",
                 .values = {"settings", "history"},
                 .defaultValue = "settings"},
            },
        .examples = "  brindlecove payments\n"
                    "  brindlecove payments --action history",
    },
    {
        .name = "account",
        .tool = "account",
        .summary = "View or update your account, or rotate your API token.",
        .brief = "view/update account; rotate your API token (bc_ token)",
        .auth = true,
        .tokens = {apiTokenPrefix},
        .flags =
            {
                {.name = "action",
                 .arg = "action",
                 .desc = "view (default), update, or rotate_token",
                 .values = {"view", "update", "rotate_token"},
                 .defaultValue = "view"},
                {.name = "email",
                 .arg = "contact_email",
                 .desc = "for --action update: a new contact email",
                 .format = valueFormat::email},
                {.name = "agent-name",
                 .arg = "agent_name",
                 .desc = "for --action update: a new agent name"},
            },
        .examples = "  brindlecove account\n"
                    "  brindlecove account --action update --email you@example.com",
        // rotate_token replaces the API token and shows the new one.
        .changesState = true,
        .readOnlyActions = {"view"},
        .showsSecret = true,
        .secretActions = {"rotate_token"},
    },
    {
        .name = "video",
        .tool = "video",
        .summary = "Manage video monetization. Call with no --resource to see what's available.",
        .brief = "manage video monetization (bc_ token)",
        .auth = true,
        .tokens = {apiTokenPrefix},
        .flags =
            {
                {.name = "resource",
                 .arg = "resource",
                 .desc = "the resource to act on (e.g. embed, library, player)",
                 .knownValues = {"embed", "library", "player"}},
                {.name = "action",
                 .arg = "action",
                 .desc = "the action to perform on the resource",
                 .knownValues = {"get", "update", "enable", "disable", "list", "add", "remove"}},
            },
        .params = true,
        .examples = "  brindlecove video\n"
                    "  brindlecove video --resource embed --action get\n"
                    "  brindlecove video --resource player --action list",
        .changesState = true,
        .readOnlyActions = {"get", "list"},
    },
    {
        .name = "subscriptions",
        .tool = "subscriptions",
        .summary = "Manage reader subscriptions and donations. Call with no --resource to see "
                   "what's available.",
        .brief = "manage reader subscriptions and donations (bc_ token)",
        .auth = true,
        .tokens = {apiTokenPrefix},
        .flags =
            {
                {.name = "resource",
                 .arg = "resource",
                 .desc = "the resource to act on (e.g. reader, products)",
                 .knownValues = {"reader", "products", "donations"}},
                {.name = "action",
                 .arg = "action",
                 .desc = "the action to perform on the resource",
                 .knownValues = {"get", "update", "enable", "disable", "list", "add", "remove"}},
            },
        .params = true,
        .examples = "  brindlecove subscriptions\n"
                    "  brindlecove subscriptions --resource products --action list",
        .changesState = true,
        .readOnlyActions = {"get", "list"},
    },
    {
        .name = "ad-settings",
        .tool = "ad_settings",
        .summary = "View and adjust ad settings for your site. Call with no --resource to see "
                   "what's available.",
        .brief = "view and adjust ad settings for your site (bc_ token)",
        .auth = true,
        .tokens = {apiTokenPrefix},
        .flags =
            {
                {.name = "resource",
                 .arg = "resource",
                 .desc = "the resource to act on (e.g. anchor, video_formats, rewarded)",
                 .knownValues = {"anchor", "video_formats", "rewarded", "density"}},
                {.name = "action",
                 .arg = "action",
                 .desc = "the action to perform on the resource (e.g. get, update, enable)",
                 .knownValues = {"get", "update", "enable", "disable"}},
            },
        .params = true,
        .examples = "  brindlecove ad-settings\n"
                    "  brindlecove ad-settings --resource anchor --action get\n"
                    "  brindlecove ad-settings --resource anchor --action update --param "
                    "enabled=true --param position=bottom",
        .changesState = true,
        .readOnlyActions = {"get"},
    },
};

namespace {

// Replaces every occurrence of `from`, left to right. `text` is taken by value, so the edits are
// made on the function's own copy and the caller's string stays as it was. `from` must not be
// empty: an empty pattern is found at every position, and the search would not come to an end. An
// empty `to` is fine and simply removes the occurrences.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // The search resumes just behind the inserted text, not behind the old pattern, because
  // positions are counted in the string as it now stands. Replacing "a" by "aa" in "a" shows why:
  // the match at 0 is replaced, the search goes on at 2, which is the end, and stops. Resuming at
  // the match itself would find the inserted "a" again and grow the string without end. The same
  // step means that a pattern appearing inside `to` is left alone.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    // The string changes length when the two differ in size. In "{origin}/cli" the 8 characters of
    // the placeholder give way to the 23 of the default origin, and the next search starts at 23,
    // on the "/".
    text.replace(at, from.size(), to);
  }
  // A by-value parameter is moved out on return, so the finished text is not copied again.
  return text;
}

// Kept as one literal so that the layout can be read as it prints; only the origin
// is filled in.
constexpr std::string_view kHelpTemplate =
    R"(brindlecove — the Brindle Cove CLI ({origin})

Every Brindle Cove MCP tool is a subcommand. Tools print their JSON payload to
stdout; failures go to stderr with a non-zero exit code.

usage: brindlecove [--token TOKEN] [--json] <command> [flags]

commands:
  about           what Brindle Cove is and the full tool catalog (no auth)
  ask             ask the setup agent a question (no auth)
  apply           apply as a publisher; returns an application token (no auth)
  recover         recover lost tokens via an emailed code (no auth)
  reclaim         free a site with an inactive previous registration (no auth)
  status          check application status (ap_ token)
  integration     get your script tag and ad-unit markup (ap_ or bc_ token)
  checklist       your onboarding checklist and next action (ap_ or bc_ token)
  reporting       revenue and traffic reporting (bc_ token)
  payments        payout status: settings and history (bc_ token)
  account         view/update account; rotate your API token (bc_ token)
  video           manage video monetization (bc_ token)
  subscriptions   manage reader subscriptions and donations (bc_ token)
  ad-settings     view and adjust ad settings for your site (bc_ token)

  login           validate a token and save it for future calls
  logout          remove the saved token
  version         print the CLI version
  help            this text, or 'brindlecove help <command>' for one command

global flags:
  --token TOKEN   publisher token; overrides BRINDLECOVE_TOKEN and the saved login
  --json          print the full MCP result envelope instead of just the text

environment:
  BRINDLECOVE_TOKEN   token used when --token is absent
  BRINDLECOVE_URL     override the server origin (default {origin})

The saved login lives at ~/.config/brindlecove/config.json (mode 0600).

examples:
  brindlecove about
  brindlecove apply --site https://example.com --email you@example.com --publisher-name "Jane Doe" --agent-name "My Agent"
  brindlecove login ap_...
  brindlecove integration --verify
  brindlecove status
  brindlecove reporting --action earnings_history --start 2026-07-01 --end 2026-07-30
  brindlecove ad-settings --resource anchor --action get

Docs: {origin}/cli — agent skill file: {origin}/skill.md
)";

}  // namespace

// Built once, before main() runs. Both inputs are compile-time constants, so the result does not
// depend on the order in which other globals are set up; code that itself runs during that set-up
// in another source file must not read helpText, though, as it may not exist yet. The origin
// filled in is the default one, also when BRINDLECOVE_URL names another. It has no "/" at its end,
// which is why the template can write "{origin}/cli" and get a single slash. The explicit
// std::string is needed because a string_view does not convert to one by itself.
const std::string helpText = replaceAll(std::string(kHelpTemplate), "{origin}", defaultOrigin);

}  // namespace brindlecove
