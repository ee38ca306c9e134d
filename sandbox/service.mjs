// The behaviour of the sandbox's fourteen tools, independent of MCP and HTTP: a Service holds
// the publishers, tokens and threads of one sandbox process, and call() answers one tool call
// with a tool result ({content, structuredContent?, isError?}). server.mjs puts it on MCP.

import { randomBytes } from 'node:crypto';
import { findTopic, fallback, followUpPattern } from './knowledge.mjs';

export const APPLICATION_PREFIX = 'ap_';
export const API_PREFIX = 'bc_';

// Tokens present in every sandbox, besides the ones that apply, application_status, recover
// and account rotate_token issue. README.md documents them.
export const DEMO_APPLICATION_TOKEN = 'ap_sandbox_demo';
export const DEMO_API_TOKEN = 'bc_sandbox_demo';

// The token each tool needs: none, either kind (application or API), or an API token.
const NONE = 'none';
const ANY = 'any';
const API = 'api';

// The tool catalogue: name, who may call it, its arguments (key → kind) and its description.
export const tools = [
  {
    name: 'about',
    auth: NONE,
    args: {},
    description:
      'What Brindle Cove is and how to use it: the application flow, integration model, payout terms, and the full tool catalog.',
  },
  {
    name: 'ask',
    auth: NONE,
    args: { question: 'string', thread_id: 'string' },
    description:
      'Ask the Brindle Cove setup agent anything about integration, ad units, application, reporting, or payments.',
  },
  {
    name: 'apply',
    auth: NONE,
    args: {
      site_url: 'string',
      contact_email: 'string',
      google_email: 'string',
      publisher_name: 'string',
      agent_name: 'string',
      description: 'string',
    },
    description: 'Apply to become a Brindle Cove publisher. Returns an application token (ap_...).',
  },
  {
    name: 'recover',
    auth: NONE,
    args: { action: 'string', site_url: 'string', code: 'string' },
    description:
      'Recover access when application or API tokens are lost: emails a code to the account owner, then exchanges it for fresh tokens.',
  },
  {
    name: 'reclaim',
    auth: NONE,
    args: { action: 'string', site_url: 'string', method: 'string' },
    description: 'Free up a site that has an inactive previous registration by proving domain ownership.',
  },
  {
    name: 'application_status',
    auth: ANY,
    args: {},
    description:
      "Check an application's status. On approval it returns your API token (bc_...) exactly once.",
  },
  {
    name: 'integration',
    auth: ANY,
    args: { verify: 'boolean' },
    description:
      'Get your exact script tag and ad-unit markup, plus placement guidance. Available immediately after apply.',
  },
  {
    name: 'checklist',
    auth: ANY,
    args: {},
    description:
      'Your onboarding checklist: every step to full-demand serving with its status, who must act, and the next action.',
  },
  {
    name: 'reporting',
    auth: API,
    args: { action: 'string', start_date: 'string', end_date: 'string' },
    description: 'Revenue and traffic reporting for your account.',
  },
  {
    name: 'payments',
    auth: API,
    args: { action: 'string' },
    description: 'View your payout status: payout method and threshold, amount owed, and history.',
  },
  {
    name: 'account',
    auth: API,
    args: { action: 'string', contact_email: 'string', agent_name: 'string' },
    description: 'View or update your account, or rotate your API token.',
  },
  {
    name: 'video',
    auth: API,
    args: { resource: 'string', action: 'string', params: 'object' },
    description: "Manage video monetization. Call with no resource to see what's available.",
  },
  {
    name: 'subscriptions',
    auth: API,
    args: { resource: 'string', action: 'string', params: 'object' },
    description: "Manage reader subscriptions and donations. Call with no resource to see what's available.",
  },
  {
    name: 'ad_settings',
    auth: API,
    args: { resource: 'string', action: 'string', params: 'object' },
    description: "View and adjust ad settings for your site. Call with no resource to see what's available.",
  },
];

export const toolsByName = new Map(tools.map((t) => [t.name, t]));

// Tools that the HTTP layer refuses with 401 when the request carries no bearer token.
export const tokenTools = new Set(tools.filter((t) => t.auth !== NONE).map((t) => t.name));

// ---------------------------------------------------------------------------------------------
// Results

export function textResult(text, structuredContent) {
  const result = { content: [{ type: 'text', text }] };
  if (structuredContent !== undefined) result.structuredContent = structuredContent;
  return result;
}

export function errorResult(text) {
  return { content: [{ type: 'text', text }], isError: true };
}

// ---------------------------------------------------------------------------------------------
// Small helpers

const emailPattern = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function str(v) {
  return typeof v === 'string' ? v.trim() : '';
}

// Checks a site URL: an absolute http or https URL with a host name. Returns {origin} or {error}.
export function checkSiteURL(raw, key = 'site_url') {
  const s = str(raw);
  if (s === '') return { error: `${key} is required: the site's address as an http or https URL, like https://example.com` };
  let url;
  try {
    url = new URL(s);
  } catch {
    return { error: `${key} ${JSON.stringify(s)} is not a URL: give the site's full address, like https://example.com` };
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    return { error: `${key} ${JSON.stringify(s)} must use http or https, not ${url.protocol.replace(':', '')}` };
  }
  if (!url.hostname.includes('.') && url.hostname !== 'localhost') {
    return { error: `${key} ${JSON.stringify(s)} has no public host name: give the site's full address, like https://example.com` };
  }
  return { origin: url.origin };
}

function checkEmail(raw, key) {
  const s = str(raw);
  if (s === '') return { error: `${key} is required: an e-mail address like you@example.com` };
  if (!emailPattern.test(s)) return { error: `${key} ${JSON.stringify(s)} is not an e-mail address (expected something like you@example.com)` };
  return { email: s };
}

function mask(token) {
  return token.length <= 8 ? token : token.slice(0, 8) + '…';
}

function maskEmail(email) {
  const [user, domain] = email.split('@');
  return `${user.slice(0, 1)}${'*'.repeat(Math.max(user.length - 1, 1))}@${domain}`;
}

// FNV-1a, 32 bits: the source of every "random" figure, so that a site and a date always give
// the same numbers.
function hash(s) {
  let h = 0x811c9dc5;
  for (let i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

function unit(s) {
  return hash(s) / 0x100000000;
}

function dollars(cents) {
  return cents / 100;
}

function money(cents) {
  const sign = cents < 0 ? '-' : '';
  const abs = Math.abs(cents);
  const whole = Math.floor(abs / 100).toLocaleString('en-US');
  return `${sign}$${whole}.${String(abs % 100).padStart(2, '0')}`;
}

function count(n) {
  return n.toLocaleString('en-US');
}

function round2(x) {
  return Math.round(x * 100) / 100;
}

const datePattern = /^(\d{4})-(\d{2})-(\d{2})$/;

function parseDate(s) {
  const m = datePattern.exec(s);
  if (!m) return undefined;
  const d = new Date(Date.UTC(+m[1], +m[2] - 1, +m[3]));
  if (d.getUTCFullYear() !== +m[1] || d.getUTCMonth() !== +m[2] - 1 || d.getUTCDate() !== +m[3]) return undefined;
  return d;
}

function formatDate(d) {
  return d.toISOString().slice(0, 10);
}

function addDays(d, n) {
  return new Date(d.getTime() + n * 86400000);
}

function table(rows) {
  const widths = [];
  for (const row of rows) row.forEach((cell, i) => (widths[i] = Math.max(widths[i] ?? 0, String(cell).length)));
  return rows
    .map((row) =>
      row
        .map((cell, i) => {
          const s = String(cell);
          if (/^[-+$\d,.%]+$/.test(s)) return s.padStart(widths[i]);
          return i === row.length - 1 ? s : s.padEnd(widths[i]);
        })
        .join('  ')
        .trimEnd(),
    )
    .join('\n');
}

function choices(list) {
  return list.join(', ');
}

// ---------------------------------------------------------------------------------------------
// Resources of video, subscriptions and ad_settings. A settings resource holds one object with
// get and update (and enable/disable when it has "enabled"); a collection holds a list with
// list, get, add and remove.

const settingKinds = {
  boolean: (v) => (typeof v === 'boolean' ? undefined : 'true or false'),
  number: (v) => (typeof v === 'number' && Number.isFinite(v) ? undefined : 'a number'),
  string: (v) => (typeof v === 'string' && v.trim() !== '' ? undefined : 'a non-empty text'),
  numbers: (v) => (Array.isArray(v) && v.length > 0 && v.every((x) => typeof x === 'number') ? undefined : 'a list of numbers, like [3,5,10]'),
};

const resourceCatalog = {
  video: {
    embed: {
      kind: 'settings',
      description: 'the outstream player placed in your articles',
      fields: {
        enabled: { type: 'boolean', default: true },
        autoplay: { type: 'boolean', default: false },
        position: { type: 'string', default: 'below_first_paragraph', oneOf: ['below_first_paragraph', 'mid_article', 'end_of_article'] },
      },
    },
    library: {
      kind: 'collection',
      description: 'your own videos, monetised wherever you embed them',
      item: 'video',
      fields: { title: { type: 'string', required: true }, url: { type: 'string', required: true }, duration_s: { type: 'number' } },
      seed: [
        { id: 'vid_001', title: 'Getting started', url: 'https://example.com/media/getting-started.mp4', duration_s: 94 },
        { id: 'vid_002', title: 'Behind the scenes', url: 'https://example.com/media/behind-the-scenes.mp4', duration_s: 211 },
      ],
    },
    player: {
      kind: 'collection',
      description: 'player configurations for your own videos',
      item: 'player',
      fields: { name: { type: 'string', required: true }, sticky: { type: 'boolean' }, color: { type: 'string' } },
      seed: [{ id: 'ply_default', name: 'Default player', sticky: true, color: '#1a73e8' }],
    },
  },
  subscriptions: {
    reader: {
      kind: 'settings',
      description: 'what subscribers get, and the metered paywall',
      fields: {
        enabled: { type: 'boolean', default: false },
        ad_free: { type: 'boolean', default: true },
        free_articles_per_month: { type: 'number', default: 5 },
      },
    },
    products: {
      kind: 'collection',
      description: 'the subscription plans readers can buy',
      item: 'product',
      fields: {
        name: { type: 'string', required: true },
        price_usd: { type: 'number', required: true },
        interval: { type: 'string', oneOf: ['month', 'year'], default: 'month' },
      },
      seed: [
        { id: 'prd_monthly', name: 'Supporter', price_usd: 4.99, interval: 'month' },
        { id: 'prd_yearly', name: 'Supporter (yearly)', price_usd: 49, interval: 'year' },
      ],
    },
    donations: {
      kind: 'settings',
      description: 'one-off donations from readers',
      fields: {
        enabled: { type: 'boolean', default: false },
        suggested_amounts_usd: { type: 'numbers', default: [3, 5, 10] },
        message: { type: 'string', default: 'Enjoying the site? Buy us a coffee.' },
      },
    },
  },
  ad_settings: {
    anchor: {
      kind: 'settings',
      description: 'the sticky anchor ad at the edge of the screen',
      fields: {
        enabled: { type: 'boolean', default: false },
        position: { type: 'string', default: 'bottom', oneOf: ['top', 'bottom'] },
        close_button: { type: 'boolean', default: true },
      },
    },
    video_formats: {
      kind: 'settings',
      description: 'which video ad formats may run',
      fields: {
        outstream: { type: 'boolean', default: true },
        instream: { type: 'boolean', default: false },
        max_per_page: { type: 'number', default: 1 },
      },
    },
    rewarded: {
      kind: 'settings',
      description: 'rewarded ads that readers choose to watch in exchange for content',
      fields: {
        enabled: { type: 'boolean', default: false },
        reward: { type: 'string', default: 'ad_free_session', oneOf: ['ad_free_session', 'article_unlock'] },
      },
    },
    density: {
      kind: 'settings',
      description: 'how many in-content ads a page may hold',
      fields: { level: { type: 'string', default: 'balanced', oneOf: ['light', 'balanced', 'max'] } },
    },
  },
};

function actionsOf(resource) {
  if (resource.kind === 'collection') return ['list', 'get', 'add', 'remove'];
  return 'enabled' in resource.fields ? ['get', 'update', 'enable', 'disable'] : ['get', 'update'];
}

function defaultsOf(resource) {
  if (resource.kind === 'collection') return resource.seed.map((x) => ({ ...x }));
  const out = {};
  for (const [k, f] of Object.entries(resource.fields)) out[k] = Array.isArray(f.default) ? [...f.default] : f.default;
  return out;
}

// Checks one value against a field. Returns an error text or undefined.
function checkField(name, field, value) {
  const expected = settingKinds[field.type](value);
  if (expected) return `${name} must be ${expected}, got ${JSON.stringify(value)}`;
  if (field.oneOf && !field.oneOf.includes(value)) return `${name} must be one of ${choices(field.oneOf)}, got ${JSON.stringify(value)}`;
  return undefined;
}

function showValue(v) {
  return typeof v === 'string' ? v : JSON.stringify(v);
}

// ---------------------------------------------------------------------------------------------
// The service

export class Service {
  // options.today: the date "today" as YYYY-MM-DD (default: the current UTC date); reporting
  // and payments count from it.
  constructor(options = {}) {
    this.today = options.today ? parseDate(options.today) : parseDate(new Date().toISOString().slice(0, 10));
    if (!this.today) throw new Error(`invalid today date ${JSON.stringify(options.today)} (want YYYY-MM-DD)`);
    this.accounts = new Map(); // id → account
    this.tokens = new Map(); // token → { kind: 'application' | 'api', accountId }
    this.sites = new Map(); // origin → account id, for active registrations
    this.inactiveSites = new Set(); // origins with an inactive previous registration
    this.recoveries = new Map(); // origin → code
    this.reclaims = new Map(); // origin → verification code
    this.threads = new Map(); // thread id → { topic, followUp }
    this.nextThread = 1;
    this.seed();
  }

  seed() {
    const pending = this.addAccount({
      site_url: 'https://pending.example.com',
      contact_email: 'pending@example.com',
      publisher_name: 'Pat Pending',
      agent_name: 'Sandbox Agent',
      description: 'A seeded application that is approved on its second status check',
    });
    this.tokens.set(DEMO_APPLICATION_TOKEN, { kind: 'application', accountId: pending.id });

    const live = this.addAccount({
      site_url: 'https://demo.example.com',
      contact_email: 'demo@example.com',
      publisher_name: 'Dana Demo',
      agent_name: 'Sandbox Agent',
      description: 'A seeded publisher that is approved and fully set up',
    });
    live.status = 'approved';
    live.statusChecks = 2;
    live.apiTokenShown = true;
    live.integrationVerified = true;
    live.invitationAccepted = true;
    live.payoutMethod = 'bank transfer to account ending 4321';
    live.approvedOn = formatDate(addDays(this.today, -200));
    this.tokens.set(DEMO_API_TOKEN, { kind: 'api', accountId: live.id });

    this.inactiveSites.add('https://old.example.com');
  }

  addAccount(fields) {
    const id = `acct_${this.accounts.size + 1}`;
    const account = {
      id,
      site_url: fields.site_url,
      contact_email: fields.contact_email,
      google_email: fields.google_email || fields.contact_email,
      publisher_name: fields.publisher_name,
      agent_name: fields.agent_name,
      description: fields.description || '',
      publisher_id: `pub-${hash(fields.site_url).toString(16).padStart(8, '0')}`,
      status: 'pending',
      statusChecks: 0,
      apiTokenShown: false,
      integrationVerified: false,
      invitationAccepted: false,
      payoutMethod: null,
      approvedOn: null,
      resources: {},
    };
    this.accounts.set(id, account);
    this.sites.set(fields.site_url, id);
    return account;
  }

  issue(kind, accountId) {
    const prefix = kind === 'application' ? APPLICATION_PREFIX : API_PREFIX;
    const token = prefix + randomBytes(kind === 'application' ? 12 : 16).toString('hex');
    this.tokens.set(token, { kind, accountId });
    return token;
  }

  revoke(accountId, kind) {
    for (const [token, t] of this.tokens) if (t.accountId === accountId && t.kind === kind) this.tokens.delete(token);
  }

  // Answers one tool call. token is the bearer token of the request, '' when there is none.
  call(name, args = {}, token = '') {
    const tool = toolsByName.get(name);
    if (!tool) return errorResult(`unknown tool ${JSON.stringify(name)}; the tools are: ${choices(tools.map((t) => t.name))}`);
    for (const [key, value] of Object.entries(args ?? {})) {
      const kind = tool.args[key];
      if (!kind) {
        const known = Object.keys(tool.args);
        return errorResult(
          `${name} does not take the argument ${JSON.stringify(key)}; ` +
            (known.length ? `it takes: ${choices(known)}` : 'it takes no arguments'),
        );
      }
      const ok = kind === 'object' ? value !== null && typeof value === 'object' && !Array.isArray(value) : typeof value === kind;
      if (!ok) return errorResult(`${name}: ${key} must be ${kind === 'object' ? 'an object' : `a ${kind}`}, got ${JSON.stringify(value)}`);
    }
    let account;
    if (tool.auth !== NONE) {
      const found = this.authenticate(name, tool.auth, token);
      if (found.error) return errorResult(found.error);
      account = found.account;
      args = { ...args, _tokenKind: found.kind };
    }
    return this[`tool_${name}`](args ?? {}, account, token);
  }

  authenticate(toolName, need, token) {
    if (!token) {
      return { error: `${toolName} needs a token: send your application token (ap_...) or API token (bc_...) as a bearer token` };
    }
    const t = this.tokens.get(token);
    if (!t) {
      if (!token.startsWith(APPLICATION_PREFIX) && !token.startsWith(API_PREFIX)) {
        return {
          error: `token not recognised (${mask(token)}): Brindle Cove tokens start with ap_ (application) or bc_ (API). Apply to get one, or use recover if you lost yours.`,
        };
      }
      return {
        error: `token not recognised (${mask(token)}): it was never issued or has been replaced. Use recover with your site URL to get fresh tokens.`,
      };
    }
    const account = this.accounts.get(t.accountId);
    if (need === API && t.kind !== 'api') {
      return {
        error:
          account.status === 'approved'
            ? `${toolName} needs your API token (bc_...), not the application token. Your application is approved: application_status showed the API token once; use recover if you did not save it.`
            : `${toolName} needs your API token (bc_...), which you get when your application is approved. Check application_status with your application token.`,
      };
    }
    return { account, kind: t.kind };
  }

  // --- about ---------------------------------------------------------------------------------

  tool_about() {
    const lines = [
      'Brindle Cove turns a website\'s traffic into ad revenue. Publishers — and the agents that work for them — ' +
        'apply, install one script tag and a few ad units, and get paid monthly.',
      '',
      'How it works:',
      '  1. apply with your site, a contact e-mail, the owner\'s name and your agent name; you get an application token (ap_...).',
      '  2. integration works right away with that token: install the script tag and ad units, then verify.',
      '  3. application_status tells you when you are approved and then shows your API token (bc_...) exactly once.',
      '  4. checklist walks you to full-demand serving: ads.txt, the Ad Manager invitation, a payout method.',
      '  5. reporting, payments and account need the API token.',
      '',
      'Payout terms: monthly, Net 30, $25 minimum balance; smaller balances carry over.',
      '',
      'Tools:',
      ...tools.map((t) => `  ${t.name.padEnd(19)}${t.auth === NONE ? '' : t.auth === ANY ? '[ap_ or bc_ token] ' : '[bc_ token] '}${t.description}`),
    ];
    return textResult(lines.join('\n'), {
      service: 'Brindle Cove',
      sandbox: true,
      payout_terms: { schedule: 'monthly', net_days: 30, threshold_usd: 25, currency: 'USD' },
      token_prefixes: { application: APPLICATION_PREFIX, api: API_PREFIX },
      tools: tools.map((t) => ({ name: t.name, token: t.auth === NONE ? 'none' : t.auth === ANY ? 'application or api' : 'api', description: t.description })),
    });
  }

  // --- ask -----------------------------------------------------------------------------------

  tool_ask(args) {
    const question = str(args.question);
    if (question === '') return errorResult('question is required: ask about integration, ad units, applying, reporting or payments');
    let threadId = str(args.thread_id);
    let thread;
    if (threadId !== '') {
      thread = this.threads.get(threadId);
      if (!thread) return errorResult(`unknown thread_id ${JSON.stringify(threadId)}: leave it out to start a new thread`);
    } else {
      threadId = `thr_${String(this.nextThread++).padStart(6, '0')}`;
      thread = { topic: undefined, followUp: 0, turns: 0 };
      this.threads.set(threadId, thread);
    }
    thread.turns++;

    let answer;
    let topic = findTopic(question);
    const isFollowUp = thread.topic && followUpPattern.test(question) && (!topic || topic.id === thread.topic.id);
    if (isFollowUp) {
      topic = thread.topic;
      answer = topic.followUps[thread.followUp] ?? `That is all I have on ${topic.id.replace('_', ' ')}. ${topic.answer}`;
      thread.followUp++;
    } else if (topic) {
      answer = topic.answer;
      thread.topic = topic;
      thread.followUp = 0;
    } else {
      answer = fallback;
    }
    return textResult(`${answer}\n\nthread_id: ${threadId} (pass it to continue this conversation)`, {
      thread_id: threadId,
      turn: thread.turns,
      topic: topic ? topic.id : null,
      answer,
    });
  }

  // --- apply ---------------------------------------------------------------------------------

  tool_apply(args) {
    const site = checkSiteURL(args.site_url);
    if (site.error) return errorResult(site.error);
    const contact = checkEmail(args.contact_email, 'contact_email');
    if (contact.error) return errorResult(contact.error);
    let google;
    if (str(args.google_email) !== '') {
      google = checkEmail(args.google_email, 'google_email');
      if (google.error) return errorResult(google.error);
    }
    const publisher = str(args.publisher_name);
    if (publisher === '') return errorResult("publisher_name is required: the site owner's name, given with the owner's consent (not your agent name)");
    const agent = str(args.agent_name);
    if (agent === '') return errorResult('agent_name is required: your own name, as the agent or operator applying for the publisher');
    if (publisher.toLowerCase() === agent.toLowerCase()) {
      return errorResult("publisher_name and agent_name are the same: publisher_name is the site owner's name, agent_name is yours");
    }
    if (this.inactiveSites.has(site.origin)) {
      return errorResult(
        `${site.origin} has an inactive previous registration. Prove you own the domain with reclaim (action start, then verify), then apply again.`,
      );
    }
    if (this.sites.has(site.origin)) {
      return errorResult(`${site.origin} is already registered. If it is yours and the tokens are lost, use recover with this site URL.`);
    }
    const account = this.addAccount({
      site_url: site.origin,
      contact_email: contact.email,
      google_email: google?.email,
      publisher_name: publisher,
      agent_name: agent,
      description: str(args.description),
    });
    const token = this.issue('application', account.id);
    const text = [
      `Application received for ${site.origin} (publisher: ${publisher}, applied by ${agent}).`,
      '',
      `Application token: ${token}`,
      '',
      'Keep it: it identifies this application. Next steps:',
      '  - integration: get your script tag and ad units now; you can install before approval.',
      '  - application_status: check for approval; the API token (bc_...) is shown there once.',
      `  - the Ad Manager invitation will go to ${account.google_email} after approval.`,
    ].join('\n');
    return textResult(text, {
      application_token: token,
      site_url: site.origin,
      status: 'pending',
      publisher_id: account.publisher_id,
      next_steps: ['integration', 'application_status', 'checklist'],
    });
  }

  // --- recover -------------------------------------------------------------------------------

  tool_recover(args) {
    const action = str(args.action);
    if (action === '') return errorResult('action is required: start (email a recovery code) or confirm (submit the code)');
    if (action !== 'start' && action !== 'confirm') return errorResult(`unknown action ${JSON.stringify(action)}: use start or confirm`);
    const site = checkSiteURL(args.site_url);
    if (site.error) return errorResult(site.error);
    const accountId = this.sites.get(site.origin);
    if (!accountId) return errorResult(`${site.origin} has no active registration to recover. Apply for it, or use reclaim if it had one long ago.`);
    const account = this.accounts.get(accountId);
    if (action === 'start') {
      const code = '123456';
      this.recoveries.set(site.origin, code);
      return textResult(
        `A 6-digit recovery code was e-mailed to the account owner at ${maskEmail(account.contact_email)}. ` +
          `Submit it with action confirm. (Sandbox: the code is always ${code}.)`,
        { site_url: site.origin, sent_to: maskEmail(account.contact_email) },
      );
    }
    const code = str(args.code);
    if (code === '') return errorResult('code is required for action confirm: the recovery code from the e-mail');
    const expected = this.recoveries.get(site.origin);
    if (!expected) return errorResult(`no recovery is in progress for ${site.origin}: run action start first`);
    if (code !== expected) return errorResult('that recovery code is not right: check the e-mail, or run action start again for a new code');
    this.recoveries.delete(site.origin);
    this.revoke(account.id, 'application');
    this.revoke(account.id, 'api');
    const structured = { site_url: site.origin, application_token: this.issue('application', account.id) };
    let text = `Access recovered for ${site.origin}. Your old tokens no longer work.\n\nApplication token: ${structured.application_token}`;
    if (account.status === 'approved') {
      structured.api_token = this.issue('api', account.id);
      text += `\nAPI token: ${structured.api_token}`;
    }
    return textResult(text, structured);
  }

  // --- reclaim -------------------------------------------------------------------------------

  tool_reclaim(args) {
    const action = str(args.action);
    if (action === '') return errorResult('action is required: start (get verification options) or verify (check one method and release)');
    if (action !== 'start' && action !== 'verify') return errorResult(`unknown action ${JSON.stringify(action)}: use start or verify`);
    const site = checkSiteURL(args.site_url);
    if (site.error) return errorResult(site.error);
    if (!this.inactiveSites.has(site.origin)) {
      if (this.sites.has(site.origin)) return errorResult(`${site.origin} has an active registration and cannot be reclaimed. If it is yours, use recover.`);
      return errorResult(`${site.origin} has no previous registration, so there is nothing to reclaim: apply for it directly.`);
    }
    const host = new URL(site.origin).hostname;
    if (action === 'start') {
      const code = `bc-verify-${hash(site.origin).toString(16).padStart(8, '0')}`;
      this.reclaims.set(site.origin, code);
      const text = [
        `${site.origin} has an inactive previous registration. Prove you own ${host} with one of these, then call reclaim with action verify and the method:`,
        `  dns:  a TXT record on ${host} with the value ${code}`,
        `  file: ${site.origin}/.well-known/brindlecove-verify.txt containing ${code}`,
        `  meta: <meta name="brindlecove-verify" content="${code}"> in the <head> of the home page`,
      ].join('\n');
      return textResult(text, { site_url: site.origin, code, methods: ['dns', 'file', 'meta'] });
    }
    const method = str(args.method);
    if (method === '') return errorResult('method is required for action verify: dns, file, or meta');
    if (!['dns', 'file', 'meta'].includes(method)) return errorResult(`unknown method ${JSON.stringify(method)}: use dns, file, or meta`);
    if (!this.reclaims.has(site.origin)) return errorResult(`no reclaim is in progress for ${site.origin}: run action start first to get your code`);
    this.reclaims.delete(site.origin);
    this.inactiveSites.delete(site.origin);
    return textResult(
      `Verified ${host} by ${method} (sandbox: the check always passes). The previous registration is released; apply for ${site.origin} now.`,
      { site_url: site.origin, method, released: true },
    );
  }

  // --- application_status --------------------------------------------------------------------

  tool_application_status(args, account) {
    if (args._tokenKind === 'api') {
      return textResult(`This is the API token of ${account.site_url}: the application was approved and the account is active.`, {
        status: 'approved',
        site_url: account.site_url,
      });
    }
    account.statusChecks++;
    if (account.status === 'pending' && account.statusChecks < 2) {
      return textResult(
        `Your application for ${account.site_url} is pending review. Check again later. ` +
          'Meanwhile you can install the integration: it works with your application token.',
        { status: 'pending', site_url: account.site_url },
      );
    }
    if (account.status === 'pending') {
      account.status = 'approved';
      account.approvedOn = formatDate(this.today);
    }
    if (!account.apiTokenShown) {
      account.apiTokenShown = true;
      const token = this.issue('api', account.id);
      return textResult(
        `Approved! ${account.site_url} is a Brindle Cove publisher.\n\nAPI token: ${token}\n\n` +
          'This token is shown exactly once: save it now. reporting, payments and account need it.',
        { status: 'approved', site_url: account.site_url, api_token: token },
      );
    }
    return textResult(
      `Your application for ${account.site_url} is approved. The API token was already shown once; use recover if you did not save it.`,
      { status: 'approved', site_url: account.site_url },
    );
  }

  // --- integration ---------------------------------------------------------------------------

  adUnits(account) {
    return [
      { id: 'in-content-1', placement: 'inside the article, just below the first paragraph' },
      { id: 'in-content-2', placement: 'halfway down the article, at least 600px below in-content-1' },
      { id: 'sidebar', placement: 'top of the sidebar (desktop only; hidden on small screens)' },
    ].map((u) => ({ ...u, markup: `<div class="brindlecove-ad" data-unit="${u.id}" data-publisher="${account.publisher_id}"></div>` }));
  }

  tool_integration(args, account) {
    const host = new URL(account.site_url).hostname;
    const scriptTag = `<script async src="https://cdn.brindlecove.com/tag.js?publisher=${account.publisher_id}&site=${host}"></script>`;
    const adsTxt = `brindlecove.com, ${account.publisher_id}, DIRECT`;
    const units = this.adUnits(account);
    if (args.verify === true) {
      account.integrationVerified = true;
      const text = [
        `Verification of ${account.site_url}:`,
        '  script tag: found in <head>',
        `  ad units: ${units.length - 1} of ${units.length} found (in-content-1, in-content-2; sidebar not found)`,
        '  ads.txt: line found',
        '',
        'The tag and at least one ad unit are installed. (Sandbox: the site is not fetched; the check always passes.)',
      ].join('\n');
      return textResult(text, {
        verified: true,
        site_url: account.site_url,
        script_tag_found: true,
        ad_units_found: ['in-content-1', 'in-content-2'],
        ads_txt_found: true,
      });
    }
    const text = [
      `Integration for ${account.site_url} (publisher ${account.publisher_id})`,
      '',
      '1. Script tag: paste it once into the <head> of every page:',
      `   ${scriptTag}`,
      '',
      '2. Ad units: put each one where an ad should appear:',
      ...units.flatMap((u) => [`   ${u.markup}`, `     → ${u.placement}`]),
      '',
      `3. ads.txt: add this line to ${account.site_url}/ads.txt:`,
      `   ${adsTxt}`,
      '',
      'Then call integration with verify to check the installation.',
    ].join('\n');
    return textResult(text, {
      site_url: account.site_url,
      publisher_id: account.publisher_id,
      script_tag: scriptTag,
      ad_units: units,
      ads_txt: adsTxt,
    });
  }

  // --- checklist -----------------------------------------------------------------------------

  tool_checklist(args, account) {
    const approved = account.status === 'approved';
    const steps = [
      { id: 'apply', title: 'Apply', status: 'done', owner: 'agent', next_action: null },
      {
        id: 'review',
        title: 'Application review',
        status: approved ? 'done' : 'pending',
        owner: 'brindlecove',
        next_action: approved ? null : 'check application_status',
      },
      {
        id: 'api_token',
        title: 'Save the API token',
        status: account.apiTokenShown ? 'done' : approved ? 'todo' : 'blocked',
        owner: 'agent',
        next_action: account.apiTokenShown ? null : 'call application_status and save the bc_ token it shows',
      },
      {
        id: 'install',
        title: 'Install the script tag and at least one ad unit',
        status: account.integrationVerified ? 'done' : 'todo',
        owner: 'agent',
        next_action: account.integrationVerified ? null : 'call integration, install the markup, then integration with verify',
      },
      {
        id: 'ads_txt',
        title: 'Add the ads.txt line',
        status: account.integrationVerified ? 'done' : 'todo',
        owner: 'agent',
        next_action: account.integrationVerified ? null : 'add the ads.txt line from integration',
      },
      {
        id: 'ad_manager',
        title: `Accept the Ad Manager invitation sent to ${account.google_email}`,
        status: account.invitationAccepted ? 'done' : approved ? 'waiting' : 'blocked',
        owner: 'site owner',
        next_action: account.invitationAccepted ? null : approved ? `the site owner accepts the invitation in ${account.google_email}` : 'wait for approval',
      },
      {
        id: 'payout',
        title: 'Set up a payout method',
        status: account.payoutMethod ? 'done' : approved ? 'todo' : 'blocked',
        owner: 'site owner',
        next_action: account.payoutMethod ? null : approved ? 'the site owner adds bank details in the publisher dashboard' : 'wait for approval',
      },
    ];
    const allDone = steps.every((s) => s.status === 'done');
    steps.push({
      id: 'full_demand',
      title: 'Full-demand serving',
      status: allDone ? 'done' : 'blocked',
      owner: 'brindlecove',
      next_action: allDone ? null : 'finish the steps above',
    });
    const next = steps.find((s) => s.status !== 'done' && s.status !== 'blocked' && s.next_action) ?? steps.find((s) => s.status !== 'done');
    const marks = { done: '[x]', todo: '[ ]', pending: '[~]', waiting: '[~]', blocked: '[-]' };
    const lines = [
      `Onboarding checklist for ${account.site_url}:`,
      ...steps.map((s) => `  ${marks[s.status]} ${s.title} — ${s.status} (${s.owner})`),
      '',
      next ? `Next: ${next.next_action}.` : 'Everything is done: your site gets full demand.',
    ];
    return textResult(lines.join('\n'), {
      site_url: account.site_url,
      steps,
      done: steps.filter((s) => s.status === 'done').length,
      total: steps.length,
      next_action: next ? next.next_action : null,
    });
  }

  // --- reporting -----------------------------------------------------------------------------

  // The figures of one day for one site, as integers (revenue in cents).
  day(site, date) {
    const d = formatDate(date);
    const r1 = unit(`${site}|${d}|traffic`);
    const r2 = unit(`${site}|${d}|yield`);
    const weekend = date.getUTCDay() === 0 || date.getUTCDay() === 6 ? 0.8 : 1;
    const sessions = Math.round((900 + r1 * 700) * weekend);
    const pageviews = Math.round(sessions * (1.6 + r2 * 0.6));
    const impressions = Math.round(pageviews * (2.4 + r1 * 0.8));
    const revenueCents = Math.round(sessions * (18 + r2 * 9) / 10);
    return { date: d, sessions, pageviews, impressions, revenueCents };
  }

  range(args) {
    const start = str(args.start_date);
    const end = str(args.end_date);
    let from;
    let to;
    if (end !== '') {
      to = parseDate(end);
      if (!to) return { error: `end_date ${JSON.stringify(end)} is not a date: use YYYY-MM-DD, like 2026-07-30` };
    } else {
      to = addDays(this.today, -1);
    }
    if (start !== '') {
      from = parseDate(start);
      if (!from) return { error: `start_date ${JSON.stringify(start)} is not a date: use YYYY-MM-DD, like 2026-07-01` };
    } else {
      from = addDays(to, -6);
    }
    if (from > to) return { error: `start_date ${formatDate(from)} is after end_date ${formatDate(to)}` };
    const days = Math.round((to - from) / 86400000) + 1;
    if (days > 366) return { error: `the range ${formatDate(from)} to ${formatDate(to)} is ${days} days long; ask for at most 366 days` };
    const rows = [];
    for (let d = from; d <= to; d = addDays(d, 1)) rows.push(d);
    return { from: formatDate(from), to: formatDate(to), days: rows };
  }

  tool_reporting(args, account) {
    const action = str(args.action) || 'overview';
    const actions = ['overview', 'earnings_history', 'epmv_trend', 'demand_partners', 'top_earning_pages', 'ad_format_revenue'];
    if (!actions.includes(action)) return errorResult(`unknown action ${JSON.stringify(action)}: use one of ${choices(actions)}`);
    const range = this.range(args);
    if (range.error) return errorResult(range.error);
    const site = account.site_url;
    const days = range.days.map((d) => this.day(site, d));
    const sum = (k) => days.reduce((a, d) => a + d[k], 0);
    const totals = { sessions: sum('sessions'), pageviews: sum('pageviews'), impressions: sum('impressions'), revenueCents: sum('revenueCents') };
    const epmv = (cents, sessions) => (sessions ? round2((cents * 10) / sessions) : 0);
    const labels = {
      overview: 'Overview',
      earnings_history: 'Earnings history',
      epmv_trend: 'ePMV trend',
      demand_partners: 'Demand partners',
      top_earning_pages: 'Top earning pages',
      ad_format_revenue: 'Revenue by ad format',
    };
    const heading = `${labels[action]} for ${site}, ${range.from} to ${range.to} (${days.length} day${days.length === 1 ? '' : 's'})`;
    const base = { action, site_url: site, start_date: range.from, end_date: range.to, currency: 'USD' };

    if (action === 'overview') {
      const t = {
        revenue: dollars(totals.revenueCents),
        sessions: totals.sessions,
        pageviews: totals.pageviews,
        impressions: totals.impressions,
        epmv: epmv(totals.revenueCents, totals.sessions),
        page_rpm: epmv(totals.revenueCents, totals.pageviews),
      };
      const text = [
        heading,
        table([
          ['Revenue', money(totals.revenueCents)],
          ['Sessions', count(t.sessions)],
          ['Pageviews', count(t.pageviews)],
          ['Impressions', count(t.impressions)],
          ['ePMV', `$${t.epmv.toFixed(2)}`],
          ['Page RPM', `$${t.page_rpm.toFixed(2)}`],
        ]),
      ].join('\n');
      return textResult(text, { ...base, totals: t });
    }

    if (action === 'earnings_history') {
      const rows = days.map((d) => ({ date: d.date, revenue: dollars(d.revenueCents), sessions: d.sessions, pageviews: d.pageviews, epmv: epmv(d.revenueCents, d.sessions) }));
      const text = [
        heading,
        table([['Date', 'Revenue', 'Sessions', 'ePMV'], ...days.map((d) => [d.date, money(d.revenueCents), count(d.sessions), `$${epmv(d.revenueCents, d.sessions).toFixed(2)}`]), ['Total', money(totals.revenueCents), count(totals.sessions), `$${epmv(totals.revenueCents, totals.sessions).toFixed(2)}`]]),
      ].join('\n');
      return textResult(text, { ...base, days: rows, total_revenue: dollars(totals.revenueCents) });
    }

    if (action === 'epmv_trend') {
      const prevTo = addDays(parseDate(range.from), -1);
      const prev = range.days.map((_, i) => this.day(site, addDays(prevTo, -i)));
      const prevEpmv = epmv(prev.reduce((a, d) => a + d.revenueCents, 0), prev.reduce((a, d) => a + d.sessions, 0));
      const cur = epmv(totals.revenueCents, totals.sessions);
      const change = prevEpmv ? Math.round(((cur - prevEpmv) / prevEpmv) * 1000) / 10 : 0;
      const text = [
        heading,
        table([['Date', 'ePMV'], ...days.map((d) => [d.date, `$${epmv(d.revenueCents, d.sessions).toFixed(2)}`])]),
        '',
        `Period ePMV $${cur.toFixed(2)}, previous period $${prevEpmv.toFixed(2)} (${change >= 0 ? '+' : ''}${change.toFixed(1)}%).`,
      ].join('\n');
      return textResult(text, {
        ...base,
        days: days.map((d) => ({ date: d.date, epmv: epmv(d.revenueCents, d.sessions) })),
        period_epmv: cur,
        previous_period_epmv: prevEpmv,
        change_percent: change,
      });
    }

    // The three breakdowns share the revenue of the range by fixed, per-site weights.
    const split = (names) => {
      const weights = names.map((n) => 1 + unit(`${site}|${n}`) * 4);
      const all = weights.reduce((a, w) => a + w, 0);
      const parts = weights.map((w) => Math.floor((totals.revenueCents * w) / all));
      parts[0] += totals.revenueCents - parts.reduce((a, p) => a + p, 0);
      return names
        .map((n, i) => ({ name: n, cents: parts[i], share: totals.revenueCents ? Math.round((parts[i] / totals.revenueCents) * 1000) / 10 : 0 }))
        .sort((a, b) => b.cents - a.cents || a.name.localeCompare(b.name));
    };

    if (action === 'demand_partners') {
      const parts = split(['Open auction', 'Header bidding', 'Private marketplace', 'Direct campaigns', 'Video demand']);
      const text = [heading, table([['Partner', 'Revenue', 'Share'], ...parts.map((p) => [p.name, money(p.cents), `${p.share.toFixed(1)}%`])])].join('\n');
      return textResult(text, { ...base, partners: parts.map((p) => ({ name: p.name, revenue: dollars(p.cents), share_percent: p.share })) });
    }

    if (action === 'ad_format_revenue') {
      const parts = split(['in_content', 'sidebar', 'anchor', 'outstream_video', 'rewarded']);
      const text = [heading, table([['Format', 'Revenue', 'Share'], ...parts.map((p) => [p.name, money(p.cents), `${p.share.toFixed(1)}%`])])].join('\n');
      return textResult(text, { ...base, formats: parts.map((p) => ({ format: p.name, revenue: dollars(p.cents), share_percent: p.share })) });
    }

    // top_earning_pages
    const pages = ['/', '/guides/getting-started', '/recipes/lemon-tart', '/reviews/best-kettles', '/news/spring-update', '/about'];
    const parts = split(pages).slice(0, 5);
    const pvAll = totals.pageviews;
    const text = [
      heading,
      table([['Page', 'Revenue', 'Pageviews'], ...parts.map((p) => [p.name, money(p.cents), count(Math.round((pvAll * p.share) / 100))])]),
    ].join('\n');
    return textResult(text, {
      ...base,
      pages: parts.map((p) => ({ path: p.name, url: site + p.name, revenue: dollars(p.cents), pageviews: Math.round((pvAll * p.share) / 100) })),
    });
  }

  // --- payments ------------------------------------------------------------------------------

  // Monthly payouts: one per whole month since approval, each paid Net 30, newest first.
  payouts(account) {
    if (!account.approvedOn) return [];
    const approved = parseDate(account.approvedOn);
    const out = [];
    let y = approved.getUTCFullYear();
    let m = approved.getUTCMonth() + 1;
    for (;;) {
      const monthStart = new Date(Date.UTC(y, m, 1));
      const monthEnd = new Date(Date.UTC(y, m + 1, 0));
      const paidOn = addDays(monthEnd, 30);
      if (paidOn > this.today) break;
      let cents = 0;
      for (let d = monthStart; d <= monthEnd; d = addDays(d, 1)) cents += this.day(account.site_url, d).revenueCents;
      out.push({ month: formatDate(monthStart).slice(0, 7), paid_on: formatDate(paidOn), cents });
      m++;
    }
    return out.reverse();
  }

  tool_payments(args, account) {
    const action = str(args.action) || 'settings';
    if (action !== 'settings' && action !== 'history') return errorResult(`unknown action ${JSON.stringify(action)}: use settings or history`);
    const payouts = this.payouts(account);
    if (action === 'history') {
      if (payouts.length === 0) {
        return textResult(`No payouts yet for ${account.site_url}. The first one is paid 30 days after the end of your first full month.`, {
          site_url: account.site_url,
          payouts: [],
        });
      }
      const text = [`Payouts for ${account.site_url}:`, table([['Month', 'Paid on', 'Amount'], ...payouts.map((p) => [p.month, p.paid_on, money(p.cents)])])].join('\n');
      return textResult(text, { site_url: account.site_url, currency: 'USD', payouts: payouts.map((p) => ({ month: p.month, paid_on: p.paid_on, amount: dollars(p.cents), status: 'paid' })) });
    }
    // Owed: the earnings since approval that no payout has covered yet.
    let owedCents = 0;
    if (account.approvedOn) {
      const lastPaid = payouts[0];
      const from = lastPaid ? new Date(Date.UTC(+lastPaid.month.slice(0, 4), +lastPaid.month.slice(5, 7), 1)) : parseDate(account.approvedOn);
      for (let d = from; d < this.today; d = addDays(d, 1)) owedCents += this.day(account.site_url, d).revenueCents;
    }
    const nextMonthEnd = new Date(Date.UTC(this.today.getUTCFullYear(), this.today.getUTCMonth(), 0));
    let nextPayout = addDays(nextMonthEnd, 30);
    if (nextPayout <= this.today) nextPayout = addDays(new Date(Date.UTC(this.today.getUTCFullYear(), this.today.getUTCMonth() + 1, 0)), 30);
    const text = [
      `Payout settings for ${account.site_url}:`,
      table([
        ['Method', account.payoutMethod ?? 'not set up yet: the site owner adds bank details'],
        ['Threshold', '$25.00'],
        ['Terms', 'Net 30, monthly'],
        ['Owed', money(owedCents)],
        ['Next payout', owedCents >= 2500 && account.payoutMethod ? formatDate(nextPayout) : 'when the balance reaches $25.00 and a method is set'],
      ]),
    ].join('\n');
    return textResult(text, {
      site_url: account.site_url,
      currency: 'USD',
      payout_method: account.payoutMethod,
      threshold: 25,
      terms: 'net_30',
      owed: dollars(owedCents),
      next_payout_date: owedCents >= 2500 && account.payoutMethod ? formatDate(nextPayout) : null,
    });
  }

  // --- account -------------------------------------------------------------------------------

  accountView(account) {
    return {
      site_url: account.site_url,
      publisher_id: account.publisher_id,
      publisher_name: account.publisher_name,
      contact_email: account.contact_email,
      google_email: account.google_email,
      agent_name: account.agent_name,
      status: account.status,
    };
  }

  tool_account(args, account, token) {
    const action = str(args.action) || 'view';
    if (!['view', 'update', 'rotate_token'].includes(action)) return errorResult(`unknown action ${JSON.stringify(action)}: use view, update, or rotate_token`);
    if (action === 'rotate_token') {
      this.tokens.delete(token);
      const fresh = this.issue('api', account.id);
      return textResult(`New API token: ${fresh}\n\nThe old token (${mask(token)}) stopped working just now. Save the new one.`, { api_token: fresh });
    }
    if (action === 'update') {
      const changes = {};
      if (str(args.contact_email) !== '') {
        const e = checkEmail(args.contact_email, 'contact_email');
        if (e.error) return errorResult(e.error);
        changes.contact_email = e.email;
      }
      if (str(args.agent_name) !== '') changes.agent_name = str(args.agent_name);
      if (Object.keys(changes).length === 0) return errorResult('nothing to update: give contact_email or agent_name (or both)');
      Object.assign(account, changes);
      const text = `Updated ${Object.entries(changes).map(([k, v]) => `${k} to ${v}`).join(' and ')}.`;
      return textResult(text, { updated: Object.keys(changes).sort(), account: this.accountView(account) });
    }
    if (str(args.contact_email) !== '' || str(args.agent_name) !== '') {
      return errorResult('contact_email and agent_name change the account only with action update');
    }
    const v = this.accountView(account);
    const text = [
      `Account ${v.publisher_id}`,
      table([
        ['Site', v.site_url],
        ['Publisher', v.publisher_name],
        ['Contact e-mail', v.contact_email],
        ['Ad Manager e-mail', v.google_email],
        ['Agent', v.agent_name],
        ['Status', v.status],
      ]),
    ].join('\n');
    return textResult(text, v);
  }

  // --- video, subscriptions, ad_settings -----------------------------------------------------

  resourceTool(toolName, args, account) {
    const catalog = resourceCatalog[toolName];
    const names = Object.keys(catalog);
    const resourceName = str(args.resource);
    const action = str(args.action);
    const params = args.params ?? {};
    if (resourceName === '') {
      if (action !== '') return errorResult(`action ${JSON.stringify(action)} needs a resource: one of ${choices(names)}`);
      const list = names.map((n) => ({ name: n, description: catalog[n].description, actions: actionsOf(catalog[n]) }));
      const text = [
        `${toolName} resources:`,
        ...list.map((r) => `  ${r.name.padEnd(14)}${r.description} (actions: ${choices(r.actions)})`),
        '',
        'Call again with a resource and an action; pass values as params.',
      ].join('\n');
      return textResult(text, { resources: list });
    }
    const resource = catalog[resourceName];
    if (!resource) return errorResult(`unknown resource ${JSON.stringify(resourceName)}: use one of ${choices(names)}`);
    const allowed = actionsOf(resource);
    const act = action || allowed[0];
    if (!allowed.includes(act)) return errorResult(`unknown action ${JSON.stringify(act)} for ${resourceName}: use one of ${choices(allowed)}`);

    account.resources[toolName] ??= {};
    const store = account.resources[toolName];
    store[resourceName] ??= defaultsOf(resource);
    const state = store[resourceName];
    const paramKeys = Object.keys(params);

    if (resource.kind === 'settings') {
      if (act === 'get') {
        if (paramKeys.length) return errorResult(`action get takes no params (got ${choices(paramKeys)}); use update to change settings`);
        return textResult(`${resourceName}:\n${table(Object.entries(state).map(([k, v]) => [`  ${k}`, showValue(v)]))}`, { resource: resourceName, settings: state });
      }
      let changes = params;
      if (act === 'enable' || act === 'disable') {
        if (paramKeys.length) return errorResult(`action ${act} takes no params (got ${choices(paramKeys)})`);
        changes = { enabled: act === 'enable' };
      } else if (paramKeys.length === 0) {
        return errorResult(`update needs params: ${choices(Object.keys(resource.fields).map((k) => `${k}=...`))}`);
      }
      for (const [k, v] of Object.entries(changes)) {
        const field = resource.fields[k];
        if (!field) return errorResult(`unknown setting ${JSON.stringify(k)} for ${resourceName}: use ${choices(Object.keys(resource.fields))}`);
        const err = checkField(k, field, v);
        if (err) return errorResult(err);
      }
      Object.assign(state, changes);
      const keys = Object.keys(changes).sort();
      return textResult(`${resourceName} updated: ${keys.map((k) => `${k}=${showValue(changes[k])}`).join(', ')}`, {
        resource: resourceName,
        updated: keys,
        settings: state,
      });
    }

    // A collection.
    if (act === 'list') {
      if (paramKeys.length) return errorResult(`action list takes no params (got ${choices(paramKeys)})`);
      const text =
        state.length === 0
          ? `${resourceName}: empty`
          : `${resourceName}:\n${table(state.map((x) => [`  ${x.id}`, ...Object.entries(x).filter(([k]) => k !== 'id').map(([k, v]) => `${k}=${showValue(v)}`)]))}`;
      return textResult(text, { resource: resourceName, items: state });
    }
    if (act === 'get' || act === 'remove') {
      const id = params.id;
      if (typeof id !== 'string' || id === '') return errorResult(`action ${act} needs params id=<${resource.item} id>; list shows the ids`);
      const i = state.findIndex((x) => x.id === id);
      if (i < 0) return errorResult(`no ${resource.item} with id ${JSON.stringify(id)}; list shows the ids`);
      if (act === 'get') return textResult(`${resourceName} ${id}:\n${table(Object.entries(state[i]).filter(([k]) => k !== 'id').map(([k, v]) => [`  ${k}`, showValue(v)]))}`, { resource: resourceName, item: state[i] });
      const [removed] = state.splice(i, 1);
      return textResult(`Removed ${resource.item} ${id}.`, { resource: resourceName, removed });
    }
    // add
    const item = {};
    for (const [k, v] of Object.entries(params)) {
      const field = resource.fields[k];
      if (!field) return errorResult(`unknown field ${JSON.stringify(k)} for a ${resource.item}: use ${choices(Object.keys(resource.fields))}`);
      const err = checkField(k, field, v);
      if (err) return errorResult(err);
      item[k] = v;
    }
    for (const [k, f] of Object.entries(resource.fields)) {
      if (f.required && !(k in item)) return errorResult(`add needs params ${k}=...; a ${resource.item} needs ${choices(Object.entries(resource.fields).filter(([, x]) => x.required).map(([n]) => n))}`);
      if (!(k in item) && f.default !== undefined) item[k] = f.default;
    }
    const id = `${resource.item.slice(0, 3)}_${String(state.length + 1).padStart(3, '0')}_${hash(JSON.stringify(item)).toString(16).slice(0, 4)}`;
    const added = { id, ...item };
    state.push(added);
    return textResult(`Added ${resource.item} ${id}.`, { resource: resourceName, item: added });
  }

  tool_video(args, account) {
    return this.resourceTool('video', args, account);
  }

  tool_subscriptions(args, account) {
    return this.resourceTool('subscriptions', args, account);
  }

  tool_ad_settings(args, account) {
    return this.resourceTool('ad_settings', args, account);
  }
}
