// Live sockets relayed to the model service: bounded like the offline
// ones, and giving their descriptors back however they end.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { descriptorsBack, eventually, liveToken, openSetUpLive, rawSetUpLive, withForwarding } from './fixture.mjs';

const RELAY_KEY = 'live-model-key-for-tests';

describe('relayed live sockets give their descriptors back, however they end', () => {
  const forwarding = withForwarding(RELAY_KEY, { account: true });

  test('the model service closes, the client closes, the client hangs up', { timeout: 300_000 }, async () => {
    const { srv } = forwarding;
    const { session, baseline } = srv;
    const setUp = async () => rawSetUpLive(srv.url, await liveToken(srv.url, session));
    const ways = [
      ['the model service closes', async () => {
        const live = await setUp();
        await live.sendJson({ realtimeInput: { activityEnd: {} } });
        assert.ok(await live.until(() => live.closeFrame()));
        assert.equal(live.closeCode(), 1011);
        live.sock.destroy();
      }],
      ['the client closes', async () => {
        const live = await openSetUpLive(srv.url, await liveToken(srv.url, session));
        live.close();
        await live.whenClosed;
      }],
      ['the client hangs up', async () => (await setUp()).sock.destroy()],
    ];
    for (const [what, end] of ways) {
      for (let i = 0; i < 5; i += 1) await end();
      await descriptorsBack(srv, baseline, what);
    }
  });
});

describe('relayed live socket bounds', () => {
  const forwarding = withForwarding(RELAY_KEY, { account: true });

  test('a client that does not read what the model service sends is closed with 1008', { timeout: 120_000 }, async () => {
    const { fake, srv } = forwarding;
    const { session } = srv;
    const live = await rawSetUpLive(srv.url, await liveToken(srv.url, session));
    live.sock.pause();
    await live.sendJson({ clientContent: { turns: [{ role: 'user', parts: [{ text: 'flood' }] }], turnComplete: true } });
    // Resumed once the model service has handed all its answers over.
    assert.ok(await eventually(() => fake.seen.flooded, 60_000), 'the model service sent its answers');
    live.sock.resume();
    assert.ok(await live.until(() => live.closeFrame() || live.texts() === 1 + 48), 'the socket ended without a close');
    assert.equal(live.closeCode(), 1008, `${live.texts() - 1} answers of 48 came, and no close`);
    live.sock.destroy();
  });
});

describe('relayed messages and the bound on what waits for a client', () => {
  const forwarding = withForwarding(RELAY_KEY, { account: true });

  test('a client that reads gets a model-service message of up to 2 MiB; a longer one ends the relay with 1011', { timeout: 120_000 }, async () => {
    const { srv } = forwarding;
    const { session } = srv;
    // 2 MiB is half of the 4 MiB that may wait for a client; the client
    // here reads all the time.
    const cases = [[2 << 20, 'relayed'], [5 << 20, 1011], [16 << 20, 1011]];
    const got = [];
    for (const [size] of cases) {
      const live = await rawSetUpLive(srv.url, await liveToken(srv.url, session));
      await live.sendJson({ clientContent: { turns: [{ role: 'user', parts: [{ text: `one of ${size} bytes` }] }], turnComplete: true } });
      assert.ok(await live.until(() => live.closeFrame() || live.texts() === 3), `${size} bytes: the socket ended without a close`);
      const texts = live.frames.filter((f) => f.opcode === 1 || f.opcode === 2);
      if (live.closeFrame()) got.push([size, live.closeCode()]);
      else got.push([size, texts[1].payload.length === size ? 'relayed' : `${texts[1].payload.length} bytes relayed`]);
      live.sock.destroy();
    }
    assert.deepEqual(got, cases);
  });
});
