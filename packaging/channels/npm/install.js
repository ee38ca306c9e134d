'use strict';
// The postinstall script: puts the native program itself where npm's `brindlecove` command
// points (bin/brindlecove of this package), so that each call starts the program directly.
// Without it every call would first start Node.js for the fallback in that file, which
// costs more than a whole call of the program does.
//
// npm links the command before it runs this script, and the link names the path, so
// replacing the file under it is enough. The fallback stays on Windows, where npm's command
// shims always start the bin with Node.js, and under other package managers (pnpm, yarn),
// whose shims may have been written to start it with Node.js too.
const fs = require('fs');
const path = require('path');
const { nativeProgram } = require('./lib/native.js');

function replaceFallback(program) {
  const target = path.join(__dirname, 'bin', 'brindlecove');
  const temporary = `${target}.${process.pid}`;
  try {
    fs.linkSync(program, temporary);
  } catch {
    // Another file system, or one without hard links.
    fs.copyFileSync(program, temporary);
  }
  fs.chmodSync(temporary, 0o755);
  fs.renameSync(temporary, target);
}

const byNpm = (process.env.npm_config_user_agent || '').startsWith('npm/');
if (byNpm && process.platform !== 'win32') {
  try {
    replaceFallback(nativeProgram());
  } catch (error) {
    // The install goes on: the fallback reports the same problem when it is run.
    console.error(`${error.message}; the command stays the Node.js fallback`);
  }
}
