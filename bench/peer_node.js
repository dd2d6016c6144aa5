// Node's URLSearchParams as a peer: parses each input that
// plaincgi_compare --write-inputs left in DIR, checks the pairs against
// plaincgi's, then times the parse.
//
//   node peer_node.js DIR [MIN_SECONDS]
//
// Prints one line per input: "node INPUT NANOSECONDS_PER_PARSE". A pair that
// differs from plaincgi's fails the run.
'use strict';
const fs = require('fs');
const path = require('path');

function expectedPairs(file) {
  const fields = fs.readFileSync(file).toString('utf8').split('\0');
  fields.pop();
  const pairs = [];
  for (let i = 0; i < fields.length; i += 2) pairs.push([fields[i], fields[i + 1]]);
  return pairs;
}

// The pairs themselves, as a program would use them.
function parse(text) {
  return Array.from(new URLSearchParams(text));
}

function samePairs(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) {
    if (a[i][0] !== b[i][0] || a[i][1] !== b[i][1]) return false;
  }
  return true;
}

// The fastest of five rounds, each of enough parses to last minSeconds / 5.
function bestTime(text, minSeconds) {
  let best = Infinity;
  for (let round = 0; round < 5; ++round) {
    let runs = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0;
    while (elapsed < (minSeconds / 5) * 1e9 || runs === 0) {
      parse(text);
      ++runs;
      elapsed = Number(process.hrtime.bigint() - start);
    }
    best = Math.min(best, elapsed / runs);
  }
  return best;
}

function main() {
  const dir = process.argv[2];
  const minSeconds = process.argv.length > 3 ? Number(process.argv[3]) : 1.0;
  let failed = false;
  for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.txt')).sort()) {
    const name = file.slice(0, -4);
    const text = fs.readFileSync(path.join(dir, file), 'latin1');
    const got = parse(text);
    const want = expectedPairs(path.join(dir, name + '.pairs'));
    if (!samePairs(got, want)) {
      console.error(`node gives other pairs than plaincgi for ${name} ` +
                    `(${got.length} against ${want.length})`);
      failed = true;
      continue;
    }
    console.log(`node ${name} ${bestTime(text, minSeconds).toFixed(0)}`);
  }
  process.exit(failed ? 1 : 0);
}

main();
