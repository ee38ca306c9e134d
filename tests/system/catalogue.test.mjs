// catalogue.json, which brindlecove-docgen writes for software that drives the program.
// The file validates against docs/catalogue.schema.json, and every command's `arguments` is
// a JSON Schema of draft 2020-12 (Ajv, a development dependency of the sandbox, checks both
// against the meta-schema). What the file says agrees with what the program says and does:
//   - with `brindlecove help` and `help <command>`: the same commands in the same order, the
//     global flags and usage line, each command's usage line, flags and argument keys,
//     switches, required flags, the values, defaults and forms a flag's help names, the
//     token kinds of its row, and that a command shows a secret when its summary speaks of
//     a token; the help's own examples, turned into tool arguments, satisfy the schema;
//   - with the program: where the global flags go, which flags take a value, the exit codes,
//     and the token check it makes (presence only: refused before anything is sent without
//     one, never for its kind), against a listener that counts connections;
//   - with the sandbox service: the token kinds it takes, and the resources and actions
//     that its resource tools list.
//
//   node tests/system/catalogue.test.mjs --catalogue PATH --binary PATH

import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { runProgram } from '../support/program.mjs';
import { requireSandboxPackages, sandboxDir } from '../support/sandbox.mjs';

const argv = process.argv.slice(2);
const option = (name) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : undefined);
const cataloguePath = option('--catalogue');
const binary = option('--binary');
if (!cataloguePath || !binary || !existsSync(cataloguePath) || !existsSync(binary)) {
  process.stderr.write('usage: node tests/system/catalogue.test.mjs --catalogue PATH --binary PATH\n');
  process.exit(2);
}
requireSandboxPackages('catalogue', 'ajv');
const { default: Ajv2020 } = await import(path.join(sandboxDir, 'node_modules/ajv/dist/2020.js'));
const { startSandbox } = await import(path.join(sandboxDir, 'test/helpers.mjs'));
const { DEMO_API_TOKEN, DEMO_APPLICATION_TOKEN } = await import(path.join(sandboxDir, 'service.mjs'));

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const catalogue = JSON.parse(readFileSync(cataloguePath, 'utf8'));
const catalogueSchema = JSON.parse(readFileSync(path.join(root, 'docs/catalogue.schema.json'), 'utf8'));

// An empty home of the test's own, so that no saved login is found.
const home = mkdtempSync(path.join(tmpdir(), 'catalogue-'));
after(() => rmSync(home, { recursive: true, force: true }));

// The environment of a run: no token but `token`, and the service at `url`.
function environment({ token, url } = {}) {
  const env = { PATH: process.env.PATH, HOME: home };
  for (const k of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) if (process.env[k]) env[k] = process.env[k];
  if (token) env.BRINDLECOVE_TOKEN = token;
  if (url) env.BRINDLECOVE_URL = url;
  return env;
}

// A run that sends nothing (help, version, usage errors), or one to a closed port.
function runOffline(args, env = environment()) {
  const r = spawnSync(binary, args, { encoding: 'utf8', env, timeout: 60000 });
  if (r.error) throw r.error;
  return r;
}

function brindlecove(...args) {
  const r = runOffline(args);
  assert.equal(r.status, 0, `brindlecove ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// The words of a text, for finding a value in a description.
const wordsOf = (text) => new Set(text.match(/[a-z0-9_]+/g) ?? []);

// `help <command>` taken apart: the summary, the usage line and its pieces, the flag lines
// and the example command lines.
function parseHelp(text) {
  const lines = text.split('\n');
  const usage = lines.find((l) => l.startsWith('usage: ')).slice('usage: '.length);
  const pieces = [];
  for (const m of usage.matchAll(/\[--param key=value \.\.\.\]|\[--([\w-]+)\]|\[--([\w-]+) <(\w+)>\]|--([\w-]+) <(\w+)>/g)) {
    if (m[0].startsWith('[--param ')) pieces.push({ flag: '--param', argument: 'params', repeatable: true });
    else if (m[1]) pieces.push({ flag: `--${m[1]}`, switch: true });
    else if (m[2]) pieces.push({ flag: `--${m[2]}`, argument: m[3] });
    else pieces.push({ flag: `--${m[4]}`, argument: m[5], required: true });
  }
  const flagLines = lines
    .map((l) => l.match(/^ {2}(--[\w-]+)\t(.*?)( \(required\))?$/))
    .filter(Boolean)
    .map((m) => ({ flag: m[1], desc: m[2], required: Boolean(m[3]) }));
  const examples = lines.filter((l) => l.startsWith('  brindlecove ')).map((l) => l.trim());
  return { summary: lines[0], usage, pieces, flagLines, examples };
}

// A command line as a POSIX shell splits it; the examples quote only with double quotes.
function splitWords(line) {
  return [...line.matchAll(/"([^"]*)"|(\S+)/g)].map((m) => m[1] ?? m[2]);
}

// What the program sends for the flags of one command line (after the command word), by
// the catalogue's flag list alone.
function toolArguments(entry, args) {
  const byFlag = new Map(entry.flags.map((f) => [f.flag, f]));
  const out = {};
  for (let i = 0; i < args.length; i++) {
    const [flag, attached] = args[i].split(/=(.*)/s);
    const f = byFlag.get(flag);
    assert.ok(f, `${entry.name}: ${flag} is not among the catalogue's flags`);
    if (f.type === 'switch') {
      out[f.argument] = true;
      continue;
    }
    const value = attached ?? args[++i];
    if (f.repeatable) {
      const [key, raw] = value.split(/=(.*)/s);
      let parsed;
      try { parsed = JSON.parse(raw); } catch { parsed = raw; }
      out[f.argument] = { ...out[f.argument], [key.trim()]: parsed };
    } else if (value.trim() !== '') {
      out[f.argument] = value.trim();
    }
  }
  return out;
}

// The forms that `format` names, as the program's values take them.
const ajv = new Ajv2020({
  allErrors: true,
  strict: true,
  formats: { date: /^\d{4}-\d{2}-\d{2}$/, uri: /^https?:\/\/[^\s/]+\.[^\s]+$/, email: /^[^\s@]+@[^\s@]+\.[^\s@]+$/ },
});

// The top-level help's rows of the catalogue's commands (the built-ins follow after a blank
// line), name to the text after it.
function commandRows(help) {
  const from = help.indexOf('\ncommands:\n') + 11;
  const rows = help.slice(from, help.indexOf('\n\n', from)).split('\n');
  return new Map(rows.map((row) => row.trim().match(/^(\S+)\s+(.*)$/).slice(1)));
}

// The arguments after the command word that satisfy its required flags: those of its help's
// first example.
const requiredArgs = (help) => (help.examples.length ? splitWords(help.examples[0]).slice(2) : []);

const topHelp = brindlecove('help');
const helps = new Map(catalogue.commands.map((c) => [c.name, parseHelp(brindlecove('help', c.name))]));

describe('catalogue.json', () => {
  it('is valid against docs/catalogue.schema.json', () => {
    assert.ok(ajv.validateSchema(catalogueSchema), JSON.stringify(ajv.errors));
    const validate = ajv.compile(catalogueSchema);
    assert.ok(validate(catalogue), JSON.stringify(validate.errors, null, 2));
  });

  it('describes itself and the program that wrote it', () => {
    assert.equal(catalogue.program, 'brindlecove');
    assert.equal(`brindlecove ${catalogue.version}\n`, brindlecove('version'));
    assert.equal(typeof catalogue.description, 'string');
  });

  it('lists the commands of the top-level help, in its order', () => {
    assert.deepEqual(catalogue.commands.map((c) => c.name), [...commandRows(topHelp).keys()]);
  });

  it('gives the global flags and the usage line of the top-level help', () => {
    assert.equal(`usage: ${catalogue.global.usage}`, topHelp.split('\n').find((l) => l.startsWith('usage: ')));
    const section = topHelp.slice(topHelp.indexOf('\nglobal flags:\n') + 15, topHelp.indexOf('\n\n', topHelp.indexOf('\nglobal flags:\n') + 1));
    const rows = section.split('\n').map((l) => l.match(/^ {2}(--\w+)(?: (\S+))?\s{2,}/).slice(1));
    assert.deepEqual(catalogue.global.flags.map((f) => [f.flag, f.placeholder]), rows);
    for (const f of catalogue.global.flags) assert.equal(f.type, f.placeholder ? 'value' : 'switch', f.flag);
  });

  it('puts the global flags where the program takes them, with or without a value as it parses them', () => {
    assert.equal(catalogue.global.position, 'beforeCommand');
    for (const f of catalogue.global.flags) {
      const value = f.type === 'value' ? ['x'] : [];
      assert.equal(runOffline([f.flag, ...value, 'version']).status, 0, f.flag);
      // After the command word the command's own flag set does not know it.
      const after = runOffline(['about', f.flag, ...value]);
      assert.equal(after.status, 2, f.flag);
      assert.match(after.stderr, new RegExp(`^about: flag provided but not defined: ${f.flag.slice(1)}\n`));
      // A switch leaves the next word alone; a value flag takes it, whatever it is.
      const next = runOffline([f.flag, 'version']);
      if (f.type === 'switch') {
        assert.equal(runOffline([f.flag, 'x', 'version']).stderr, "unknown command \"x\" — run 'brindlecove help' for the command list\n");
        assert.equal(next.status, 0, f.flag);
      } else {
        assert.equal(next.status, 2, f.flag);
        assert.equal(next.stderr, topHelp, `${f.flag} version: no command is left`);
      }
    }
  });

  it('lists the exit codes that the program returns', () => {
    const codes = catalogue.exitCodes.map((e) => e.code);
    assert.deepEqual(codes, [...codes].sort((a, b) => a - b));
    const seen = [
      runOffline(['version']).status,
      runOffline(['no-such-command']).status,
      runOffline(['about'], environment({ url: 'http://127.0.0.1:1' })).status,
    ];
    assert.deepEqual(seen, [0, 2, 1]);
    for (const code of seen) assert.ok(codes.includes(code), `exit code ${code}`);
    assert.ok(codes.includes(130) && codes.includes(143), 'the codes of an interrupted call');
  });

  for (const entry of catalogue.commands) {
    describe(entry.name, () => {
      const help = helps.get(entry.name);
      const schema = entry.arguments;
      const property = (f) => schema.properties[f.argument];

      it('has a valid draft 2020-12 schema of its tool arguments', () => {
        assert.equal(schema.$schema, 'https://json-schema.org/draft/2020-12/schema');
        assert.ok(ajv.validateSchema(schema), JSON.stringify(ajv.errors));
        assert.doesNotThrow(() => ajv.compile(schema));
        assert.equal(schema.type, 'object');
        assert.equal(schema.additionalProperties, false);
      });

      it('agrees with its help on the summary, the usage line and the flags', () => {
        assert.equal(entry.summary, help.summary);
        assert.equal(entry.usage, help.usage);
        assert.deepEqual(entry.flags.map((f) => f.flag), help.flagLines.map((l) => l.flag));
        assert.deepEqual(Object.keys(schema.properties).sort(), entry.flags.map((f) => f.argument).sort());
        for (const [i, piece] of help.pieces.entries()) {
          const f = entry.flags[i];
          assert.equal(f.flag, piece.flag);
          assert.equal(f.type, piece.switch ? 'switch' : 'value', f.flag);
          if (piece.switch) {
            assert.equal(property(f).type, 'boolean', f.flag);
          } else {
            assert.equal(f.argument, piece.argument, f.flag);
            assert.equal(property(f).type, piece.repeatable ? 'object' : 'string', f.flag);
          }
          assert.equal(Boolean(f.repeatable), Boolean(piece.repeatable), f.flag);
        }
        assert.equal(help.pieces.length, entry.flags.length);
      });

      it('marks as required exactly the flags its help marks', () => {
        const required = help.flagLines.filter((l) => l.required).map((l) => l.flag);
        const byFlag = new Map(entry.flags.map((f) => [f.flag, f.argument]));
        assert.deepEqual(schema.required ?? [], required.map((flag) => byFlag.get(flag)));
      });

      it('gives the values, defaults and forms that its help names', () => {
        for (const [i, line] of help.flagLines.entries()) {
          const f = entry.flags[i];
          if (f.repeatable) continue;
          assert.equal(property(f).description, line.desc, line.flag);
          const named = wordsOf(line.desc);
          for (const value of property(f).enum ?? []) assert.ok(named.has(value), `${line.flag}: ${value} is not in "${line.desc}"`);
          // An open set holds at least the examples its help gives; the service's own lists
          // (below) account for the rest.
          const given = line.desc.match(/\(e\.g\. ([^)]*)\)/)?.[1].split(/, /) ?? [];
          for (const value of given) assert.ok(property(f).examples?.includes(value), `${line.flag}: example ${value}`);
          assert.equal(f.default, line.desc.match(/(\w+) \(default\)/)?.[1], `${line.flag} default`);
          assert.equal(property(f).default, f.default, `${line.flag} default in the schema`);
          assert.equal(f.defaultFrom, line.desc.match(/defaults to (--[\w-]+)/)?.[1], `${line.flag} defaultFrom`);
          if (f.defaultFrom) assert.ok(entry.flags.some((g) => g.flag === f.defaultFrom), f.defaultFrom);
          // "email" is also a verb ("start (email a recovery code)"): the key names an address.
          const address = /\bemail\b/.test(line.desc) && f.argument.endsWith('_email');
          const form = /YYYY-MM-DD/.test(line.desc) ? 'date' : /\bURL\b/.test(line.desc) ? 'uri' : address ? 'email' : undefined;
          assert.equal(f.format, form, `${line.flag} format`);
          assert.equal(property(f).format, form, `${line.flag} format in the schema`);
        }
      });

      it('takes a value after exactly the flags the program parses as value flags', () => {
        const args = requiredArgs(help);
        for (const f of entry.flags) {
          const r = f.type === 'switch' ? runOffline([entry.name, ...args, f.flag, 'true']) : runOffline([entry.name, ...args, f.flag]);
          assert.equal(r.status, 2, f.flag);
          const want = f.type === 'switch' ? 'unexpected positional arguments: true' : `flag needs an argument: ${f.flag.slice(1)}`;
          assert.equal(r.stderr.split('\n')[0], `${entry.name}: ${want}`, f.flag);
        }
      });

      it('names the token kinds of its row in the top-level help', () => {
        const row = commandRows(topHelp).get(entry.name);
        const kinds = row.match(/\((?:(no auth)|(.*) token)\)$/);
        assert.ok(kinds, row);
        assert.deepEqual(entry.tokens, kinds[1] ? [] : kinds[2].split(' or '));
        assert.equal(entry.needsToken, entry.tokens.length > 0);
      });

      it('shows a secret exactly when its summary speaks of a token', () => {
        assert.equal(entry.showsSecret, /\btokens?\b/.test(entry.summary), entry.summary);
      });

      it('accepts the tool arguments of its help\'s examples', () => {
        const validate = ajv.compile(schema);
        for (const example of help.examples) {
          const args = splitWords(example).slice(2);
          const sent = toolArguments(entry, args);
          assert.ok(validate(sent), `${example}: ${JSON.stringify(validate.errors)}`);
        }
      });

      it('rejects what the program never sends', () => {
        const validate = ajv.compile(schema);
        assert.ok(validate(fill(schema)), JSON.stringify(validate.errors));
        assert.equal(validate({ unknown_key: 'x' }), false);
        for (const [key, p] of Object.entries(schema.properties)) {
          if (p.enum) assert.equal(validate({ ...fill(schema), [key]: 'not_a_choice' }), false, key);
        }
        for (const key of schema.required ?? []) {
          const { [key]: _, ...without } = fill(schema);
          assert.equal(validate(without), false, `without ${key}`);
        }
      });
    });
  }
});

// The program checks that a token is present, before it sends anything, and never which
// kind it is: a listener that closes every connection counts what reached it.
describe('the token check the program makes', () => {
  let listener;
  let connections = 0;
  let url;
  before(async () => {
    listener = net.createServer((socket) => {
      connections++;
      socket.destroy();
    });
    await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
    url = `http://127.0.0.1:${listener.address().port}`;
  });
  after(() => listener?.close());

  // Runs the command with its required flags and reports whether it reached the listener.
  async function reaches(entry, token) {
    const before = connections;
    const r = await runProgram(binary, [entry.name, ...requiredArgs(helps.get(entry.name))], environment({ token, url }), 60000);
    return { ...r, reached: connections > before };
  }

  for (const entry of catalogue.commands) {
    it(entry.name, async () => {
      const without = await reaches(entry);
      if (entry.needsToken) {
        assert.deepEqual({ code: without.code, reached: without.reached }, { code: 2, reached: false });
        assert.equal(without.stderr, `${entry.name} requires a token: run 'brindlecove login <token>' or pass --token (or set BRINDLECOVE_TOKEN)\n`);
        // A token of a kind it is not for goes to the service all the same.
        const other = ['ap_', 'bc_'].find((kind) => !entry.tokens.includes(kind));
        if (other) {
          const wrongKind = await reaches(entry, `${other}x`);
          assert.deepEqual({ code: wrongKind.code, reached: wrongKind.reached }, { code: 1, reached: true }, wrongKind.stderr);
        }
      } else {
        assert.deepEqual({ code: without.code, reached: without.reached }, { code: 1, reached: true }, without.stderr);
      }
    });
  }
});

// The service judges the kind of token, and its resource tools list what they take: the
// sandbox, the service's stand-in, holds the catalogue to both.
describe('the service (the sandbox)', () => {
  let sandbox;
  before(async () => {
    sandbox = await startSandbox([]);
  });
  after(async () => sandbox?.stop());

  const demoToken = { ap_: DEMO_APPLICATION_TOKEN, bc_: DEMO_API_TOKEN };
  const call = (entry, token, extra = []) =>
    runProgram(binary, [...extra, entry.name, ...requiredArgs(helps.get(entry.name))], environment({ token, url: sandbox.url }), 90000);

  for (const entry of catalogue.commands.filter((c) => c.needsToken)) {
    it(`takes the token kinds of ${entry.name}`, async () => {
      for (const kind of entry.tokens) {
        const r = await call(entry, demoToken[kind]);
        assert.equal(r.code, 0, `${kind}: ${r.stderr}`);
      }
      if (!entry.tokens.includes('ap_')) {
        const r = await call(entry, DEMO_APPLICATION_TOKEN);
        assert.equal(r.code, 1);
        assert.match(r.stderr, /needs your API token \(bc_\.\.\.\)/);
      }
    });
  }

  for (const entry of catalogue.commands.filter((c) => c.flags.some((f) => f.flag === '--resource'))) {
    it(`lists the resources and actions of ${entry.name}`, async () => {
      const r = await call(entry, DEMO_API_TOKEN, ['--json']);
      assert.equal(r.code, 0, r.stderr);
      const listed = JSON.parse(r.stdout).structuredContent.resources;
      const examples = (flag) => entry.arguments.properties[entry.flags.find((f) => f.flag === flag).argument].examples;
      const actions = new Set(listed.flatMap((resource) => resource.actions));
      assert.deepEqual([...examples('--resource')].sort(), listed.map((resource) => resource.name).sort());
      assert.deepEqual([...examples('--action')].sort(), [...actions].sort());
      for (const action of entry.readOnlyActions ?? []) assert.ok(actions.has(action), action);
    });
  }
});

// Arguments that satisfy the schema: every required key with an allowed value.
function fill(schema) {
  const sample = { date: '2026-07-01', uri: 'https://example.com', email: 'you@example.com' };
  const valueOf = (p) => p.enum?.[0] ?? sample[p.format] ?? 'x';
  return Object.fromEntries((schema.required ?? []).map((key) => [key, valueOf(schema.properties[key])]));
}
