// The page side of the shell's command bridge, evaluated in every frame before the page's own
// scripts. `post`, `postText`, `send`, `newHandler` and `releaseHandler` are native functions
// bound to this one document: whatever calls them, the shell learns the address of the frame
// they belong to. `post` queues a call, `postText` queues calls with small JSON bodies written
// as one text, and `send` sends those queued: the calls of one script turn go to the shell
// together. Returns the functions through which the shell answers calls and delivers events.
(function (post, postText, send, newHandler, releaseHandler) {
  'use strict';
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const PromiseType = Promise;
  const MapType = Map;
  const Bytes = Uint8Array;
  const Buffer = ArrayBuffer;
  const isView = ArrayBuffer.isView;
  const freeze = Object.freeze;
  const define = Object.defineProperty;
  const logError = console.error.bind(console);
  const toText = String;
  const codeAt = Function.prototype.call.bind(String.prototype.charCodeAt);
  const later = queueMicrotask;

  const pending = new MapType();   // call id -> [resolve, reject]
  const listeners = new MapType(); // handler id -> function
  let lastCall = 0;
  let sendQueued = false;
  // Calls with small JSON bodies, handed to the shell in one go: command \0 call \0 body \0 ...
  // (neither a valid command name nor JSON text holds a NUL).
  let written = '';
  let writtenCalls = [];
  const kWrittenChars = 32768;  // a body this long goes on its own, and so many are handed over

  function fail(call, error) {
    const entry = pending.get(call);
    if (!entry) return;
    pending.delete(call);
    entry[1](error);
  }

  function handOver() {
    if (written === '') return;
    const calls = writtenCalls;
    const batch = written;
    written = '';
    writtenCalls = [];
    let refused;
    try {
      refused = postText(batch);
    } catch (error) {
      for (let i = 0; i < calls.length; ++i) fail(calls[i], text(error));
      return;
    }
    if (refused === undefined) return;
    const list = parse(refused);
    for (let i = 0; i < list.length; ++i) fail(list[i][0], list[i][1]);
  }

  function sendCalls() {
    sendQueued = false;
    handOver();
    send();
  }

  function text(error) {
    return error && typeof error.message === 'string' ? error.message : String(error);
  }

  // A command name must be text: a lone UTF-16 surrogate has no UTF-8 form, and a NUL would
  // end the name early further on. Such a name is refused whole.
  function isText(name) {
    for (let i = 0; i < name.length; ++i) {
      const c = codeAt(name, i);
      if (c === 0 || (c >= 0xdc00 && c <= 0xdfff)) return false;
      if (c >= 0xd800 && c <= 0xdbff) {
        const next = codeAt(name, i + 1);
        if (!(next >= 0xdc00 && next <= 0xdfff)) return false;
        ++i;
      }
    }
    return true;
  }

  function invoke(command, args) {
    return new PromiseType((resolve, reject) => {
      let body;
      try {
        if (args instanceof Buffer) {
          body = new Bytes(args);
        } else if (isView(args)) {
          body = new Bytes(args.buffer, args.byteOffset, args.byteLength);
        } else {
          body = stringify(args === undefined ? {} : args);
          if (body === undefined) body = 'null';
        }
      } catch (error) {
        reject(text(error));
        return;
      }
      let name;
      try {
        name = toText(command);
      } catch (error) {
        reject(text(error));
        return;
      }
      if (!isText(name)) {
        reject('the command name is not valid text');
        return;
      }
      const call = ++lastCall;
      pending.set(call, [resolve, reject]);
      if (typeof body === 'string' && body.length < kWrittenChars) {
        written += name + '\0' + call + '\0' + body + '\0';
        writtenCalls[writtenCalls.length] = call;
        if (written.length >= kWrittenChars) handOver();
      } else {
        handOver();  // the calls made before this one go first
        try {
          post(name, body, call);
        } catch (error) {
          pending.delete(call);
          reject(text(error));
          return;
        }
      }
      if (!sendQueued) {
        sendQueued = true;
        later(sendCalls);
      }
    });
  }

  function unlisten(event, handler) {
    if (!listeners.delete(handler)) return PromiseType.resolve();
    releaseHandler(handler);
    return invoke('plugin:event|unlisten', { event, eventId: handler });
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw 'listen needs a handler function';
    const id = newHandler();
    listeners.set(id, handler);
    try {
      await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: id });
    } catch (error) {
      listeners.delete(id);
      releaseHandler(id);
      throw error;
    }
    return () => unlisten(event, id);
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
  }

  function answer(call, resolved, json) {
    const entry = pending.get(call);
    if (!entry) return;
    pending.delete(call);
    let value;
    try {
      value = parse(json);
    } catch (_) {
      value = json;
    }
    entry[resolved ? 0 : 1](value);
  }

  function deliver(handler, id, event, payloadJson) {
    const fn = listeners.get(handler);
    if (!fn) return;
    let payload = null;
    try {
      payload = parse(payloadJson);
    } catch (_) {
      payload = payloadJson;
    }
    try {
      fn({ event, id, payload });
    } catch (error) {
      logError(error);
    }
  }

  // What the shell gave this document next to each other, in order, as JSON text: answers
  // [0, call, resolved, answerJson] and events [1, handler, id, event, payloadJson]. Each
  // listener is looked up as its turn comes, so one removed by an earlier entry of the same
  // batch hears nothing more.
  function receive(batchJson) {
    let batch;
    try {
      batch = parse(batchJson);
    } catch (_) {
      return;
    }
    for (let i = 0; i < batch.length; ++i) {
      const entry = batch[i];
      if (entry[0] === 0) {
        answer(entry[1], entry[2], entry[3]);
      } else {
        deliver(entry[1], entry[2], entry[3], entry[4]);
      }
    }
  }

  const channel = [answer, receive];
  const api = { invoke, listen, emit };
  // The shell holds the channel weakly; the page's own interface object keeps it alive.
  define(api, Symbol('channel'), { value: channel });
  define(globalThis, '__DESKTOP_SHELL__', {
    value: freeze(api),
    enumerable: false,
    configurable: false,
    writable: false,
  });
  return channel;
})
