// Node's busboy as a peer of the upload benchmark: streams standard input
// through busboy, each file straight to a new temporary file in $TMPDIR
// (removed at once, so that nothing is left behind), each text field into
// memory. With UPLOAD_BENCH_REPORT set it prints what it stored, as
// bench/upload_bodies.py describes. busboy comes from bench/upload-node
// (npm ci there or in a copy of it; NODE_PATH names its node_modules).
'use strict';
const busboy = require('busboy');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

const report = Boolean(process.env.UPLOAD_BENCH_REPORT);
const fields = [];
const files = [];
const writes = [];
let serial = 0;

function fail(error) {
  console.error('upload_peer.js:', error.message || error);
  process.exit(1);
}

const parser = busboy({
  headers: { 'content-type': process.env.CONTENT_TYPE },
  limits: { fieldSize: 1 << 20 },
});
parser.on('field', (name, value) => {
  const bytes = Buffer.from(value, 'utf8');
  const crc = zlib.crc32(bytes).toString(16).padStart(8, '0');
  fields.push(`field ${name} ${bytes.length} ${crc}`);
});
parser.on('file', (name, stream, info) => {
  const file = path.join(os.tmpdir(), `node-upload-${process.pid}-${serial++}`);
  const fd = fs.openSync(file, 'wx', 0o600);
  fs.unlinkSync(file);
  const entry = { name, filename: info.filename, size: 0, crc: 0 };
  files.push(entry);
  if (report) {
    stream.on('data', (chunk) => {
      entry.size += chunk.length;
      entry.crc = zlib.crc32(chunk, entry.crc);
    });
  }
  const sink = fs.createWriteStream(null, { fd });
  writes.push(new Promise((resolve, reject) => sink.on('close', resolve).on('error', reject)));
  stream.pipe(sink);
});
parser.on('error', fail);
parser.on('close', () => {
  Promise.all(writes).then(() => {
    if (!report) return;
    const lines = fields.concat(files.map((entry) => {
      const crc = entry.crc.toString(16).padStart(8, '0');
      return `file ${entry.name} ${entry.filename} ${entry.size} ${crc}`;
    }));
    process.stdout.write(lines.map((line) => line + '\n').join(''));
  }, fail);
});
process.stdin.pipe(parser);
