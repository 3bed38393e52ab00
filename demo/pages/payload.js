// Large call bodies: the page makes a series of calls without waiting, big and small in turn,
// to a command the program answers at once, and reports the order of the answers (the order in
// which the program took the calls), big and small answers, and an emit with a big payload,
// which must arrive whole.
'use strict';

actions.payloads = async (a) => {
  const big = 'x'.repeat(a.bytes);
  const order = [];
  const calls = [];
  for (let n = 0; n < a.count; ++n) {
    const args = { event: 'payload-order', eventId: n + 1, pad: n % 2 === 0 ? big : '' };
    calls.push(shell.invoke('plugin:event|unlisten', args).then(() => order.push(n), (e) => order.push(String(e))));
  }
  await Promise.all(calls);
  // Big and small answers in turn, to calls made together: each reaches its own call, whole.
  const answered = [];
  const paths = [];
  for (let n = 0; n < a.count; ++n) {
    const path = n % 2 === 0 ? '/' + big : '/small/' + n;
    paths.push(shell.invoke('plugin:path|normalize', { path }).then(
      (value) => answered.push(value === path ? n : 'wrong answer to call ' + n), (e) => answered.push(String(e))));
  }
  await Promise.all(paths);
  const heard = [];
  const unlisten = await shell.listen('payload-order', (e) => heard.push(e.payload.data.length));
  await shell.emit('payload-order', { data: big });
  const until = Date.now() + 20000;
  while (heard.length === 0 && Date.now() < until) await new Promise((resolve) => setTimeout(resolve, 20));
  await unlisten();
  await report('payloads', { id: a.id, order, answered, heard });
};

// Calls made in one turn, each answered on its own: the page reports the order in which the
// answers came, with what each answer was.
actions.together = async (a) => {
  const order = [];
  await Promise.all(a.commands.map((command) => shell.invoke(command, {}).then(
    (value) => order.push({ command, ok: true, value }),
    (error) => order.push({ command, ok: false, error: String(error) }))));
  await report('together', { id: a.id, order });
};

// Emits made in one turn without waiting: each emit's answer must come after its own event has
// reached this page's listener. The page reports how many events it had heard as each answer
// came.
actions.emitOrder = async (a) => {
  let heard = 0;
  const unlisten = await shell.listen('emit-order', () => { ++heard; });
  const seen = [];
  const emits = [];
  for (let n = 0; n < a.count; ++n) emits.push(shell.emit('emit-order', n).then(() => { seen[n] = heard; }));
  await Promise.all(emits);
  await unlisten();
  await report('emitOrder', { id: a.id, seen });
};
