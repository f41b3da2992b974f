// The request log: one line per request, whatever its path holds.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { exchange } from '../harness.mjs';
import { eventually, onServer } from './fixture.mjs';

describe('the request log', () => {
  test('escapes control characters and cuts long paths', { timeout: 60_000 }, async () => {
    await onServer([], {}, async (srv) => {
      const host = `Host: ${new URL(srv.url).host}\r\n`;
      const paths = ['/x%0Aforged%201%20200', '/esc%1B[31mred', '/next\u0085line', '/sep\u2028arator', `/${'p'.repeat(5000)}`];
      for (const p of paths) await exchange(srv.url, Buffer.from(`GET ${p} HTTP/1.1\r\n${host}\r\n`, 'utf8'));
      const done = () => srv.output().split('\n').filter((l) => l.startsWith('pelto-backend: GET /')).length >= paths.length;
      assert.ok(await eventually(done, 30_000), srv.output());
      const lines = srv.output().split('\n').filter((l) => l && !l.startsWith('pelto-backend listening on'));
      for (const line of lines) {
        assert.match(line, /^pelto-backend: /, `a line of its own: ${JSON.stringify(line)}`);
        assert.doesNotMatch(line, /[\u0000-\u001f\u007f-\u009f\u2028\u2029]/, `a control character: ${JSON.stringify(line)}`);
        assert.ok(line.length < 400, `${line.length} characters`);
      }
      assert.ok(lines.some((l) => l.includes('/next\\u0085line')), lines.join('\n'));
      assert.ok(lines.some((l) => l.includes('/sep\\u2028arator')), lines.join('\n'));
    });
  });

  test('writes paths in other scripts as they are, in UTF-8 whatever the locale, and cuts them between characters', { timeout: 60_000 }, async () => {
    // A locale whose character set is ASCII: the log is UTF-8 all the same.
    await onServer([], { env: { LC_ALL: 'C', LANG: 'C' } }, async (srv) => {
      const host = `Host: ${new URL(srv.url).host}\r\n`;
      // '가' is three bytes: 66 of them after the slash fill 199 of the 200 bytes shown.
      const paths = ['/경로/ünïcødé', `/${'가'.repeat(100)}`];
      for (const p of paths) await exchange(srv.url, Buffer.from(`GET ${p} HTTP/1.1\r\n${host}\r\n`, 'utf8'));
      const logged = () => srv.output().split('\n').filter((l) => l.startsWith('pelto-backend: GET /'));
      assert.ok(await eventually(() => logged().length >= paths.length, 30_000), srv.output());
      const lines = logged();
      assert.deepEqual(lines, [
        'pelto-backend: GET /경로/ünïcødé 404',
        `pelto-backend: GET /${'가'.repeat(66)}… 404`,
      ]);
    });
  });
});
