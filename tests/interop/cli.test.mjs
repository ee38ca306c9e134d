// Interop tests: the built binary against the sandbox service (sandbox/server.mjs, on the
// official MCP TypeScript SDK) in one of its four modes.
//
//   node tests/interop/cli.test.mjs --binary PATH --mode sessions-sse|sessions-json|stateless-sse|stateless-json
//
// Each run starts its own sandbox (and a second one for the group that needs other options)
// and stops them at the end. CMake passes the binary (tests/interop/CMakeLists.txt).

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { requireSandboxPackages, sandboxDir } from '../support/sandbox.mjs';

function usage(message) {
  process.stderr.write(`interop: ${message}\nusage: node tests/interop/cli.test.mjs --binary PATH --mode ${Object.keys(modeArgs).join('|')}\n`);
  process.exit(2);
}

const modeArgs = {
  'sessions-sse': [],
  'sessions-json': ['--json-response'],
  'stateless-sse': ['--stateless'],
  'stateless-json': ['--stateless', '--json-response'],
};

const argv = process.argv.slice(2);
const option = (name) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : undefined;
};
const binary = option('--binary');
const mode = option('--mode');
if (!binary) usage('--binary is required');
if (!(mode in modeArgs)) usage(`unknown --mode ${JSON.stringify(mode)}`);
if (!existsSync(binary)) usage(`no binary at ${binary}`);
requireSandboxPackages('interop');

const { startSandbox } = await import(path.join(sandboxDir, 'test/helpers.mjs'));
const { Service, DEMO_API_TOKEN } = await import(path.join(sandboxDir, 'service.mjs'));

const stateless = mode.startsWith('stateless');
// The sandbox and the expected answers count dates from the same fixed day.
const today = '2026-08-01';
const jsonAnswers = mode.endsWith('json');

// ---------------------------------------------------------------------------------------------
// Running the binary

// Runs the binary with an environment of our own: a temporary HOME, BRINDLECOVE_URL pointing at
// the sandbox, no proxy variables and no BRINDLECOVE_TOKEN unless given in env.
function cli(sandbox, home, args, env = {}) {
  const base = {};
  for (const k of ['PATH', 'LANG', 'LC_ALL', 'TMPDIR', 'ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) {
    if (process.env[k] !== undefined) base[k] = process.env[k];
  }
  const r = spawnSync(binary, args, {
    env: { ...base, HOME: home, BRINDLECOVE_URL: sandbox.url, ...env },
    encoding: 'utf8',
    timeout: 90000,
    killSignal: 'SIGKILL',
  });
  if (r.error) throw new Error(`brindlecove ${args.join(' ')}: ${r.error.message}`);
  return { code: r.status, stdout: r.stdout, stderr: r.stderr, signal: r.signal };
}

// Asserts the whole outcome of a run at once, so that a failure shows all three parts.
function expectRun(run, { code, stdout, stderr }) {
  const got = { code: run.code, stdout: run.stdout, stderr: run.stderr };
  const want = {
    code,
    stdout: stdout instanceof RegExp ? (stdout.test(run.stdout) ? run.stdout : stdout) : stdout,
    stderr: stderr instanceof RegExp ? (stderr.test(run.stderr) ? run.stderr : stderr) : stderr,
  };
  assert.deepEqual(got, want);
}

function newHome() {
  return mkdtempSync(path.join(tmpdir(), 'brindlecove-interop-'));
}

function configPath(home) {
  return path.join(home, '.config', 'brindlecove', 'config.json');
}

async function requestLog(sandbox) {
  return (await fetch(`${sandbox.url}/sandbox/requests`)).json();
}

// ---------------------------------------------------------------------------------------------
// What the service answers, and how the binary must show it

// The text of a result as the binary prints it: the text items joined by line feeds.
function resultText(result) {
  return result.content.filter((c) => c.type === 'text').map((c) => c.text).join('\n');
}

function sortKeys(v) {
  if (Array.isArray(v)) return v.map(sortKeys);
  if (v !== null && typeof v === 'object') {
    return Object.fromEntries(Object.keys(v).sort().map((k) => [k, sortKeys(v[k])]));
  }
  return v;
}

// The --json envelope of a result that holds only text items: two-space indentation, the
// result's keys in the order content, structuredContent, isError, map keys sorted, and "<",
// ">", "&", U+2028 and U+2029 escaped.
function envelope(result) {
  const out = { content: result.content.map((c) => ({ type: c.type, text: c.text })) };
  if (result.structuredContent !== undefined) out.structuredContent = sortKeys(result.structuredContent);
  if (result.isError) out.isError = true;
  return JSON.stringify(out, null, 2).replace(/[<>&\u2028\u2029]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`) + '\n';
}

// A fresh service with the seeded state, to compute the expected answer of calls whose result
// depends only on that state and the arguments.
function expected(tool, args = {}, token = '') {
  return new Service({ today }).call(tool, args, token);
}

// ---------------------------------------------------------------------------------------------

describe(`brindlecove against the sandbox (${mode})`, { timeout: 600000 }, () => {
  let sb;
  let home;
  const run = (args, env) => cli(sb, home, args, env);
  // Applies for a new site and returns its application token.
  let sites = 0;
  const applyForSite = () => {
    const site = `https://site${++sites}.example.com`;
    const r = run(['apply', '--site', site, '--email', 'you@example.com', '--publisher-name', 'Jane Doe', '--agent-name', 'My Agent']);
    assert.equal(r.code, 0, r.stderr);
    const token = /^Application token: (ap_[0-9a-f]+)$/m.exec(r.stdout)?.[1];
    assert.ok(token, `no application token in:\n${r.stdout}`);
    return { site, token };
  };

  before(async () => {
    sb = await startSandbox(['--record', '--today', today, ...modeArgs[mode]]);
  });
  after(async () => {
    await sb?.stop();
  });

  describe('text output', () => {
    before(() => (home = newHome()));
    after(() => rmSync(home, { recursive: true, force: true }));

    it('prints the text of about, UTF-8 intact, with one line feed', () => {
      expectRun(run(['about']), { code: 0, stdout: resultText(expected('about')) + '\n', stderr: '' });
    });

    it('prints a token tool answer with the token from --token, BRINDLECOVE_TOKEN or both', () => {
      const want = resultText(expected('reporting', { start_date: '2026-07-01', end_date: '2026-07-07' }, DEMO_API_TOKEN)) + '\n';
      const args = ['reporting', '--start', '2026-07-01', '--end', '2026-07-07'];
      expectRun(run(['--token', DEMO_API_TOKEN, ...args]), { code: 0, stdout: want, stderr: '' });
      expectRun(run(args, { BRINDLECOVE_TOKEN: DEMO_API_TOKEN }), { code: 0, stdout: want, stderr: '' });
      expectRun(run(['--token', ` ${DEMO_API_TOKEN} `, ...args], { BRINDLECOVE_TOKEN: 'bc_wrong' }), { code: 0, stdout: want, stderr: '' });
    });

    it('continues an ask thread with --thread-id', () => {
      const first = run(['ask', '--question', 'Where should I put my first ad unit?']);
      assert.equal(first.code, 0, first.stderr);
      const thread = /^thread_id: (thr_\w+) /m.exec(first.stdout)?.[1];
      assert.ok(thread, first.stdout);
      const second = run(['ask', '--question', 'And the second?', '--thread-id', thread]);
      expectRun(second, { code: 0, stdout: /^Place the second unit \(in-content-2\)/, stderr: '' });
      assert.ok(second.stdout.endsWith(`thread_id: ${thread} (pass it to continue this conversation)\n`), second.stdout);
    });

    it('sends --param values with their JSON types', () => {
      const { token } = applyForSite();
      const status = () => run(['--token', token, 'status']);
      assert.equal(status().code, 0);
      const bc = /^API token: (bc_[0-9a-f]+)$/m.exec(status().stdout)?.[1];
      assert.ok(bc);
      expectRun(run(['--token', bc, 'ad-settings', '--resource', 'anchor', '--action', 'update', '--param', 'enabled=true', '--param', 'position=bottom']), {
        code: 0,
        stdout: 'anchor updated: enabled=true, position=bottom\n',
        stderr: '',
      });
      expectRun(run(['--token', bc, 'subscriptions', '--resource', 'donations', '--action', 'update', '--param', 'suggested_amounts_usd=[2,4.5]', '--param', 'message=<b>Thanks & welcome</b>']), {
        code: 0,
        stdout: 'donations updated: message=<b>Thanks & welcome</b>, suggested_amounts_usd=[2,4.5]\n',
        stderr: '',
      });
      // A value that is not JSON travels as a string, which the service refuses for a boolean.
      expectRun(run(['--token', bc, 'ad-settings', '--resource', 'anchor', '--action', 'update', '--param', 'enabled=TRUE']), {
        code: 1,
        stdout: '',
        stderr: 'enabled must be true or false, got "TRUE"\n',
      });
    });

    it('prints a result flagged as an error on standard error, with exit code 1', () => {
      expectRun(run(['apply', '--site', 'example.com', '--email', 'you@example.com', '--publisher-name', 'Jane Doe', '--agent-name', 'My Agent']), {
        code: 1,
        stdout: '',
        stderr: 'site_url "example.com" is not a URL: give the site\'s full address, like https://example.com\n',
      });
      expectRun(run(['--token', DEMO_API_TOKEN, 'reporting', '--action', 'weekly']), {
        code: 1,
        stdout: '',
        stderr: 'unknown action "weekly": use one of overview, earnings_history, epmv_trend, demand_partners, top_earning_pages, ad_format_revenue\n',
      });
    });
  });

  describe('--json output', () => {
    before(() => (home = newHome()));
    after(() => rmSync(home, { recursive: true, force: true }));

    const cases = [
      ['about', ['about'], 'about', {}, ''],
      [
        'reporting with numbers and nested structured content',
        ['--token', DEMO_API_TOKEN, 'reporting', '--action', 'earnings_history', '--start', '2026-07-01', '--end', '2026-07-05'],
        'reporting',
        { action: 'earnings_history', start_date: '2026-07-01', end_date: '2026-07-05' },
        DEMO_API_TOKEN,
      ],
      ['integration, whose markup holds <, > and &', ['--token', DEMO_API_TOKEN, 'integration'], 'integration', {}, DEMO_API_TOKEN],
      ['checklist, with nulls in structured content', ['--token', DEMO_API_TOKEN, 'checklist'], 'checklist', {}, DEMO_API_TOKEN],
      ['video with booleans and a list', ['--token', DEMO_API_TOKEN, 'video', '--resource', 'player', '--action', 'list'], 'video', { resource: 'player', action: 'list' }, DEMO_API_TOKEN],
    ];
    for (const [name, args, tool, toolArgs, token] of cases) {
      it(`writes the envelope of ${name} byte for byte`, () => {
        expectRun(run(['--json', ...args]), { code: 0, stdout: envelope(expected(tool, toolArgs, token)), stderr: '' });
      });
    }

    it('writes the envelope of a result flagged as an error on standard output, with exit code 1', () => {
      const want = envelope(expected('payments', { action: 'refund' }, DEMO_API_TOKEN));
      assert.match(want, /"isError": true\n}\n$/);
      expectRun(run(['--json', '--token', DEMO_API_TOKEN, 'payments', '--action', 'refund']), { code: 1, stdout: want, stderr: '' });
    });

    it('gives structured content that reads back as the service sent it', () => {
      const r = run(['--json', '--token', DEMO_API_TOKEN, 'payments', '--action', 'history']);
      assert.equal(r.code, 0, r.stderr);
      const got = JSON.parse(r.stdout);
      assert.deepEqual(got.structuredContent, expected('payments', { action: 'history' }, DEMO_API_TOKEN).structuredContent);
    });
  });

  describe('tokens', () => {
    before(() => (home = newHome()));
    after(() => rmSync(home, { recursive: true, force: true }));

    it('stops with exit code 2 and sends nothing when a token tool has no token', async () => {
      const before = (await requestLog(sb)).length;
      for (const [args, name] of [[['checklist'], 'checklist'], [['status'], 'status'], [['--token', '  ', 'ad-settings'], 'ad-settings']]) {
        expectRun(run(args), {
          code: 2,
          stdout: '',
          stderr: `${name} requires a token: run 'brindlecove login <token>' or pass --token (or set BRINDLECOVE_TOKEN)\n`,
        });
      }
      assert.equal((await requestLog(sb)).length, before);
    });

    it('reports a token the service does not know, with exit code 1', () => {
      expectRun(run(['--token', 'bc_not_issued', 'payments']), {
        code: 1,
        stdout: '',
        stderr: 'token not recognised (bc_not_i…): it was never issued or has been replaced. Use recover with your site URL to get fresh tokens.\n',
      });
      expectRun(run(['--token', 'ap_sandbox_demo', 'payments']), {
        code: 1,
        stdout: '',
        stderr: 'payments needs your API token (bc_...), which you get when your application is approved. Check application_status with your application token.\n',
      });
    });

    it('opens one session per command: initialize, initialized, tools/call, then DELETE when there is a session id', async () => {
      const before = (await requestLog(sb)).length;
      assert.equal(run(['--token', DEMO_API_TOKEN, 'payments']).code, 0);
      const log = (await requestLog(sb)).slice(before);
      assert.deepEqual(
        log.map((e) => [e.http, e.messages.join(','), e.tool, e.status]),
        [
          ['POST', 'initialize', null, 200],
          ['POST', 'notifications/initialized', null, 202],
          ['POST', 'tools/call', 'payments', 200],
          ...(stateless ? [] : [['DELETE', '', null, 200]]),
        ],
      );
      assert.deepEqual(log.map((e) => e.authorization), log.map(() => `Bearer ${DEMO_API_TOKEN}`), 'every request carries the token');
      assert.deepEqual(log.map((e) => e.protocol_version), [null, ...log.slice(1).map(() => '2025-11-25')]);
      const sid = stateless ? null : log[1].session;
      if (!stateless) assert.ok(sid);
      assert.deepEqual(log.map((e) => e.session), [null, ...log.slice(1).map(() => sid)]);
    });

    it('sends no Authorization without a token', async () => {
      const before = (await requestLog(sb)).length;
      assert.equal(run(['about']).code, 0);
      const log = (await requestLog(sb)).slice(before);
      assert.ok(log.length >= 3);
      assert.deepEqual(log.map((e) => e.authorization), log.map(() => null));
    });
  });

  describe('login and logout', () => {
    before(() => (home = newHome()));
    after(() => rmSync(home, { recursive: true, force: true }));

    it('saves a validated token, which later commands use, and removes it on logout', () => {
      const file = configPath(home);
      const { site, token } = applyForSite();
      expectRun(run(['login', ` ${token}\n`]), { code: 0, stdout: `token validated and saved to ${file}\n`, stderr: '' });
      assert.equal(readFileSync(file, 'utf8'), `{"token":"${token}"}\n`);
      assert.equal(statSync(file).mode & 0o777, 0o600);

      expectRun(run(['status']), { code: 0, stdout: /^Your application for .* is pending review\./, stderr: '' });
      const approved = run(['status']);
      expectRun(approved, { code: 0, stdout: new RegExp(`^Approved! ${site.replace(/\./g, '\\.')} is a Brindle Cove publisher\\.\\n\\nAPI token: bc_[0-9a-f]{32}\\n`), stderr: '' });
      const api = /^API token: (bc_[0-9a-f]+)$/m.exec(approved.stdout)[1];
      expectRun(run(['status']), { code: 0, stdout: /API token was already shown once/, stderr: '' });

      expectRun(run(['login', api]), { code: 0, stdout: `token validated and saved to ${file}\n`, stderr: '' });
      assert.equal(readFileSync(file, 'utf8'), `{"token":"${api}"}\n`);
      expectRun(run(['--json', 'payments']), { code: 0, stdout: /\n    "owed": 0,\n/, stderr: '' });

      expectRun(run(['logout']), { code: 0, stdout: `removed ${file}\n`, stderr: '' });
      assert.equal(existsSync(file), false);
      expectRun(run(['logout']), { code: 0, stdout: 'no saved login (nothing to remove)\n', stderr: '' });
      expectRun(run(['checklist']), { code: 2, stdout: '', stderr: /^checklist requires a token/ });
    });

    it('rejects a token the service does not know and keeps the saved login', () => {
      const file = configPath(home);
      mkdirSync(path.dirname(file), { recursive: true });
      writeFileSync(file, `{"token":"${DEMO_API_TOKEN}"}\n`, { mode: 0o600 });
      expectRun(run(['login', 'bc_not_issued']), {
        code: 1,
        stdout: '',
        stderr: 'login: token rejected: token not recognised (bc_not_i…): it was never issued or has been replaced. Use recover with your site URL to get fresh tokens.\n',
      });
      assert.equal(readFileSync(file, 'utf8'), `{"token":"${DEMO_API_TOKEN}"}\n`);
    });

    it('validates the argument, not BRINDLECOVE_TOKEN, which still wins afterwards', () => {
      const file = configPath(home);
      const { token } = applyForSite();
      expectRun(run(['login', token], { BRINDLECOVE_TOKEN: 'bc_not_issued' }), { code: 0, stdout: `token validated and saved to ${file}\n`, stderr: '' });
      expectRun(run(['checklist'], { BRINDLECOVE_TOKEN: 'bc_not_issued' }), { code: 1, stdout: '', stderr: /^token not recognised \(bc_not_i…\)/ });
      expectRun(run(['checklist']), { code: 0, stdout: /^Onboarding checklist for https:\/\/site\d+\.example\.com:\n/, stderr: '' });
    });
  });

  describe('requests from the service during a tool call', () => {
    before(() => (home = newHome()));
    after(() => rmSync(home, { recursive: true, force: true }));

    const roots = stateless ? 'unknown (stateless)' : 'yes, with list changes';
    if (jsonAnswers) {
      it('completes the call when the service cannot send requests in a JSON answer', () => {
        expectRun(run(['ask', '--question', 'ping me']), {
          code: 0,
          stdout: `pong\nnot sent: ping and roots/list (JSON answers carry no requests to the client; start the sandbox without --json-response)\nclient declared roots: ${roots}\n`,
          stderr: '',
        });
      });
    } else {
      it('answers ping and roots/list inside the answer stream, then prints the answer', () => {
        expectRun(run(['ask', '--question', 'ping me']), {
          code: 0,
          stdout: `pong\nping: answered\nroots/list: answered with 0 roots\nclient declared roots: ${roots}\n`,
          stderr: '',
        });
      });

      it('refuses sampling and elicitation with the agreed errors', () => {
        expectRun(run(['ask', '--question', 'sample me']), {
          code: 0,
          stdout: `pong\nsampling/createMessage: error -31001: client does not support CreateMessage\nclient declared roots: ${roots}\n`,
          stderr: '',
        });
        expectRun(run(['ask', '--question', 'elicit me']), {
          code: 0,
          stdout: `pong\nelicitation/create: error -32602: client does not support elicitation\nclient declared roots: ${roots}\n`,
          stderr: '',
        });
      });

      describe('with a service that sends ping and roots/list during every call', () => {
        let busy;
        before(async () => (busy = await startSandbox(['--server-requests', '--today', today, ...modeArgs[mode]])));
        after(async () => busy?.stop());

        it('logs in and prints results as usual', () => {
          const file = configPath(home);
          expectRun(cli(busy, home, ['login', DEMO_API_TOKEN]), { code: 0, stdout: `token validated and saved to ${file}\n`, stderr: '' });
          const args = { action: 'top_earning_pages', start_date: '2026-06-01', end_date: '2026-06-30' };
          expectRun(cli(busy, home, ['--json', 'reporting', '--action', args.action, '--start', args.start_date, '--end', args.end_date]), {
            code: 0,
            stdout: envelope(expected('reporting', args, DEMO_API_TOKEN)),
            stderr: '',
          });
        });
      });
    }
  });
});
