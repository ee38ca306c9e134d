// docs/envelope.schema.json against what the program prints with --json: the golden
// envelopes, and the envelope of every tool of the sandbox service (sandbox/), each
// validated with Ajv (a JSON Schema validator, a development dependency of the sandbox).
//
//   node tests/interop/envelope.test.mjs --binary PATH

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { requireSandboxPackages, sandboxDir } from '../support/sandbox.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');

const argv = process.argv.slice(2);
const binary = argv[argv.indexOf('--binary') + 1];
if (!argv.includes('--binary') || !existsSync(binary)) {
  process.stderr.write('usage: node tests/interop/envelope.test.mjs --binary PATH\n');
  process.exit(2);
}
requireSandboxPackages('envelope', 'ajv');

const { default: Ajv2020 } = await import(path.join(sandboxDir, 'node_modules/ajv/dist/2020.js'));
const { startSandbox } = await import(path.join(sandboxDir, 'test/helpers.mjs'));
const { tools, DEMO_API_TOKEN, DEMO_APPLICATION_TOKEN } = await import(path.join(sandboxDir, 'service.mjs'));

const schema = JSON.parse(readFileSync(path.join(root, 'docs/envelope.schema.json'), 'utf8'));
const validate = new Ajv2020({ allErrors: true, strict: true, allowUnionTypes: true }).compile(schema);

function assertValid(envelope, what) {
  const ok = validate(envelope);
  assert.ok(ok, `${what}: ${JSON.stringify(validate.errors, null, 2)}`);
}

describe('the schema', () => {
  const goldenDir = path.join(root, 'tests/golden');
  const golden = readdirSync(goldenDir).filter((f) => /^envelope_.*\.json$/.test(f));

  it('accepts every golden envelope', () => {
    assert.ok(golden.length >= 2, `golden envelopes: ${golden}`);
    for (const file of golden) assertValid(JSON.parse(readFileSync(path.join(goldenDir, file), 'utf8')), file);
  });

  it('rejects what the program never prints', () => {
    const rejected = [
      [{}, 'no content'],
      [{ content: [], isError: false }, 'isError false is left out'],
      [{ content: [], _meta: {} }, 'an empty _meta is left out'],
      [{ content: [], structuredContent: null }, 'null structured content is left out'],
      [{ content: [{ type: 'video' }] }, 'an unknown content type'],
      [{ content: [{ type: 'text' }] }, 'a text item without text'],
      [{ content: [{ type: 'image', mimeType: 'image/png', data: 'not base64!' }] }, 'data that is not base64'],
      [{ content: [{ type: 'text', text: 'a', annotations: { priority: 0 } }] }, 'priority 0 is left out'],
      [{ content: [{ type: 'tool_result', toolUseId: 'u', content: [{ type: 'tool_use' }] }] }, 'a tool_use nested in a tool_result'],
      [{ content: [], extra: 1 }, 'an unknown key'],
    ];
    for (const [envelope, why] of rejected) assert.equal(validate(envelope), false, why);
  });
});

// How to call each sandbox tool from the command line, and with which token.
const calls = {
  about: { args: ['about'] },
  ask: { args: ['ask', '--question', 'Where should I put my first ad unit?'] },
  apply: {
    args: ['apply', '--site', 'https://schema.example.com', '--email', 'you@example.com',
      '--publisher-name', 'Jane Doe', '--agent-name', 'My Agent'],
  },
  recover: { args: ['recover', '--action', 'start', '--site', 'https://demo.example.com'] },
  reclaim: { args: ['reclaim', '--action', 'start', '--site', 'https://old.example.com'] },
  application_status: { args: ['status'], token: DEMO_APPLICATION_TOKEN },
  integration: { args: ['integration'], token: DEMO_API_TOKEN },
  checklist: { args: ['checklist'], token: DEMO_API_TOKEN },
  reporting: { args: ['reporting'], token: DEMO_API_TOKEN },
  payments: { args: ['payments', '--action', 'history'], token: DEMO_API_TOKEN },
  account: { args: ['account'], token: DEMO_API_TOKEN },
  video: { args: ['video'], token: DEMO_API_TOKEN },
  subscriptions: { args: ['subscriptions', '--resource', 'products', '--action', 'list'], token: DEMO_API_TOKEN },
  ad_settings: { args: ['ad-settings', '--resource', 'anchor', '--action', 'get'], token: DEMO_API_TOKEN },
};

describe('the envelope of every sandbox tool', () => {
  let sandbox;
  let home;
  before(async () => {
    sandbox = await startSandbox([]);
    home = mkdtempSync(path.join(tmpdir(), 'envelope-'));
  });
  after(async () => {
    await sandbox?.stop();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  function runJson(args, token) {
    const env = { PATH: process.env.PATH, HOME: home, BRINDLECOVE_URL: sandbox.url };
    for (const k of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) if (process.env[k]) env[k] = process.env[k];
    if (token) env.BRINDLECOVE_TOKEN = token;
    const r = spawnSync(binary, ['--json', ...args], { env, encoding: 'utf8', timeout: 90000 });
    if (r.error) throw r.error;
    return r;
  }

  it('covers every tool the sandbox serves', () => {
    assert.deepEqual(tools.map((t) => t.name).sort(), Object.keys(calls).sort());
  });

  for (const [tool, { args, token }] of Object.entries(calls)) {
    it(tool, () => {
      const r = runJson(args, token);
      assert.equal(r.status, 0, `brindlecove --json ${args.join(' ')}: ${r.stderr}`);
      assertValid(JSON.parse(r.stdout), tool);
    });
  }

  it('an error result', () => {
    const r = runJson(['status'], 'ap_unknown');
    assert.equal(r.status, 1, r.stderr);
    const envelope = JSON.parse(r.stdout);
    assert.equal(envelope.isError, true);
    assertValid(envelope, 'status with an unknown token');
  });
});
