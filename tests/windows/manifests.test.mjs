// The winget and Scoop manifests of the Windows build against the parts of their
// published schemas that they use (manifest_schemas.json, checked with Ajv), and against
// the files they name: the real SHA-256 of the MSI and the zip, their download URLs, and
// the MSI's own product code and version.
//
//   node tests/windows/manifests.test.mjs --manifests DIR --msi FILE --zip FILE --version 0.1.N

import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { requireSandboxPackages, sandboxDir } from '../support/sandbox.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const option = (name) => (argv.includes(name) ? argv[argv.indexOf(name) + 1] : undefined);
const [manifests, msi, zip, version] = ['--manifests', '--msi', '--zip', '--version'].map(option);
if (![manifests, msi, zip].every((p) => p && existsSync(p)) || !version) {
  process.stderr.write('usage: node tests/windows/manifests.test.mjs --manifests DIR --msi FILE --zip FILE --version V\n');
  process.exit(2);
}
requireSandboxPackages('windows manifests', 'ajv');
const { default: Ajv } = await import(path.join(sandboxDir, 'node_modules/ajv/dist/ajv.js'));
const { default: addFormats } = await import(path.join(sandboxDir, 'node_modules/ajv-formats/dist/index.js'));

const schemas = JSON.parse(readFileSync(path.join(here, 'manifest_schemas.json'), 'utf8'));
const ajv = new Ajv({ allErrors: true, strict: true });
addFormats(ajv);
const validator = (name) => ajv.compile({ ...schemas[name], definitions: schemas.definitions });
const validators = Object.fromEntries(
  ['wingetVersion', 'wingetInstaller', 'wingetDefaultLocale', 'scoop'].map((n) => [n, validator(n)]));

function assertValid(name, manifest) {
  const ok = validators[name](manifest);
  assert.ok(ok, `${name}: ${JSON.stringify(validators[name].errors, null, 2)}`);
}

// YAML as Debian's python3-yaml reads it, so the files are checked as YAML, not as the
// JSON-compatible subset the generator writes.
function readYaml(file) {
  const result = spawnSync('python3', ['-c', 'import json, sys, yaml; json.dump(yaml.safe_load(open(sys.argv[1])), sys.stdout)', file],
                           { encoding: 'utf8' });
  assert.equal(result.status, 0, `read ${file}: ${result.stderr}`);
  return JSON.parse(result.stdout);
}

const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

function msiProperty(name) {
  const result = spawnSync('msiinfo', ['export', msi, 'Property'], { encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
  const row = result.stdout.split(/\r?\n/).find((line) => line.startsWith(`${name}\t`));
  assert.ok(row, `the MSI has no ${name}`);
  return row.slice(name.length + 1);
}

const wingetDir = path.join(manifests, 'winget');
const winget = {
  version: readYaml(path.join(wingetDir, 'BrindleCove.CLI.yaml')),
  installer: readYaml(path.join(wingetDir, 'BrindleCove.CLI.installer.yaml')),
  locale: readYaml(path.join(wingetDir, 'BrindleCove.CLI.locale.en-US.yaml')),
};
const scoop = JSON.parse(readFileSync(path.join(manifests, 'scoop/brindlecove.json'), 'utf8'));
const urlPrefix = `https://brindlecove.com/cli/releases/${version}/`;

describe('the winget manifest set', () => {
  it('follows the schema of each of its files', () => {
    assertValid('wingetVersion', winget.version);
    assertValid('wingetInstaller', winget.installer);
    assertValid('wingetDefaultLocale', winget.locale);
  });

  it('names one package and version in all three files', () => {
    for (const manifest of Object.values(winget)) {
      assert.equal(manifest.PackageIdentifier, 'BrindleCove.CLI');
      assert.equal(manifest.PackageVersion, version);
    }
    assert.equal(winget.version.DefaultLocale, winget.locale.PackageLocale);
  });

  it('points at the MSI by URL and real SHA-256, with its product code', () => {
    const [installer] = winget.installer.Installers;
    assert.equal(installer.InstallerUrl, urlPrefix + path.basename(msi));
    assert.equal(installer.InstallerSha256.toLowerCase(), sha256(msi));
    assert.equal(winget.installer.InstallerType, 'msi');
    assert.equal(winget.installer.ProductCode, msiProperty('ProductCode'));
    const [entry] = winget.installer.AppsAndFeaturesEntries;
    assert.deepEqual(entry, {
      DisplayName: msiProperty('ProductName'),
      Publisher: 'Brindle Cove',
      DisplayVersion: version,
      ProductCode: msiProperty('ProductCode'),
      UpgradeCode: msiProperty('UpgradeCode'),
    });
  });
});

describe('the Scoop manifest', () => {
  it('follows the schema', () => assertValid('scoop', scoop));

  it('points at the zip by URL and real SHA-256', () => {
    assert.equal(scoop.version, version);
    assert.equal(scoop.architecture['64bit'].url, urlPrefix + path.basename(zip));
    assert.equal(scoop.architecture['64bit'].hash, sha256(zip));
    assert.equal(scoop.bin, 'brindlecove.exe');
  });
});

describe('the schema subsets', () => {
  // Each change breaks a rule of the published schema, which the subset must keep.
  const without = (object, key) => Object.fromEntries(Object.entries(object).filter(([k]) => k !== key));
  const withInstaller = (change) => ({ ...winget.installer, Installers: [{ ...winget.installer.Installers[0], ...change }] });
  const cases = [
    ['wingetVersion', without(winget.version, 'DefaultLocale'), 'no DefaultLocale'],
    ['wingetVersion', { ...winget.version, PackageIdentifier: 'BrindleCove' }, 'an identifier without a publisher part'],
    ['wingetVersion', { ...winget.version, ManifestVersion: '1.10' }, 'a two-part manifest version'],
    ['wingetInstaller', { ...winget.installer, ManifestType: 'version' }, 'the wrong manifest type'],
    ['wingetInstaller', { ...winget.installer, Installers: [] }, 'no installer'],
    ['wingetInstaller', withInstaller({ InstallerSha256: 'ab'.repeat(31) }), 'a short SHA-256'],
    ['wingetInstaller', withInstaller({ InstallerUrl: 'ftp://brindlecove.com/x.msi' }), 'an ftp URL'],
    ['wingetInstaller', withInstaller({ Architecture: 'amd64' }), 'an unknown architecture'],
    ['wingetDefaultLocale', without(winget.locale, 'License'), 'no License'],
    ['wingetDefaultLocale', { ...winget.locale, PackageLocale: 'english' }, 'a locale that is no language tag'],
    ['scoop', without(scoop, 'version'), 'no version'],
    ['scoop', { ...scoop, architecture: { '64bit': { ...scoop.architecture['64bit'], hash: 'xyz' } } }, 'a bad hash'],
    ['scoop', { ...scoop, versoin: version }, 'an unknown key'],
  ];
  for (const [name, manifest, what] of cases) {
    it(`rejects ${what}`, () => assert.equal(validators[name](manifest), false));
  }
});
