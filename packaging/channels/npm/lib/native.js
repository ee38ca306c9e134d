'use strict';
// Where this system's native program is: in the package @brindlecove/cli-<os>-<cpu>, which
// npm installed as an optional dependency only on the system its os and cpu fields name.
const path = require('path');

function nativeProgram() {
  const system = `${process.platform}-${process.arch}`;
  const name = `@brindlecove/cli-${system}`;
  let directory;
  try {
    directory = path.dirname(require.resolve(`${name}/package.json`));
  } catch {
    throw new Error(
      `brindlecove: no program for ${system}: the package ${name} is not installed ` +
        '(there is none for this system, or optional dependencies were left out)',
    );
  }
  return path.join(directory, 'bin', process.platform === 'win32' ? 'brindlecove.exe' : 'brindlecove');
}

module.exports = { nativeProgram };
