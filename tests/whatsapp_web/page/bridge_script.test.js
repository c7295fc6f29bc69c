// The WhatsApp views' page script under jsdom, with a fake page kit (WPP), a
// fake native side answering the bridge actions, and a clock of its own.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { JSDOM } = require('jsdom');

const PAGE_DIR = path.join(__dirname, '..', '..', '..', 'src', 'whatsapp_web', 'page');
const HOST = 'web.whatsapp.test';
const MENU = 'https://kivrotan.test';
const CUSTOMER = '5511999990001@c.us';

function piece(name) {
  return fs.readFileSync(path.join(PAGE_DIR, name), 'utf8');
}

function withMarkers(text) {
  return text.split('"@WHATSAPP_HOST@"').join(JSON.stringify(HOST)).split('"@MENU_URL@"').join(JSON.stringify(MENU));
}

// The page script as the program assembles it, around a kit of our own.
function assemble(kitSource) {
  return withMarkers(piece('prelude.js')) + kitSource + '\n' + piece('tail.js') + '\n' + withMarkers(piece('bridge.js'));
}

const FAKE_KIT = 'window.WPP = window.__TEST_KIT__;';

async function flush() {
  for (let i = 0; i < 30; i++) await new Promise((resolve) => setImmediate(resolve));
}

function installClock(win, start) {
  const clock = { now: start, timers: [], seq: 0 };
  win.Date.now = () => clock.now;
  const add = (fn, ms, every) => {
    const id = ++clock.seq;
    clock.timers.push({ id, at: clock.now + (ms || 0), fn, every });
    return id;
  };
  win.setTimeout = (fn, ms) => add(fn, ms, 0);
  win.setInterval = (fn, ms) => add(fn, ms, ms);
  win.clearTimeout = win.clearInterval = (id) => {
    clock.timers = clock.timers.filter((t) => t.id !== id);
  };
  clock.advance = async (ms) => {
    const end = clock.now + ms;
    for (;;) {
      await flush();
      const due = clock.timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!due) break;
      clock.now = due.at;
      if (due.every) due.at += due.every;
      else clock.timers = clock.timers.filter((t) => t !== due);
      due.fn();
    }
    clock.now = end;
    await flush();
  };
  return clock;
}

function fakeNative() {
  const native = {
    calls: [],
    assistantEnabled: true,
    connected: false,
    paused: new Set(),
    handledCount: 0,
    canSend: true,
    plan(text) {
      if (/humano/.test(text)) return { reply: 'Claro! Pausei.', paused: true, delayMs: 1400 };
      if (/oi|cardapio|pizza/i.test(text)) return { reply: 'Olá! Cardápio: ' + MENU, paused: false, delayMs: 2000 };
      return { reply: null, reason: 'no_match' };
    },
    async invoke(name, args) {
      assert.equal(name, 'desktop_whatsapp_bridge');
      // Plain copies: objects of the page's realm do not compare deeply.
      const r = JSON.parse(JSON.stringify(args.request));
      native.calls.push(r);
      switch (r.action) {
        case 'config':
          return { storeName: 'Pizzaria Boa', menuUrl: MENU + '/delivery/pizzaria-boa', pausedChats: [...native.paused],
                   assistantEnabled: native.assistantEnabled, handledCount: native.handledCount };
        case 'heartbeat':
          native.connected = r.connected;
          if (!r.connected) native.assistantEnabled = false;
          return { assistantEnabled: native.assistantEnabled, handledCount: native.handledCount };
        case 'chat-pause':
          if (r.paused) native.paused.add(r.chatKey); else native.paused.delete(r.chatKey);
          return { paused: r.paused };
        case 'reply-plan': {
          const plan = native.plan(r.text);
          if (plan.reply) native.handledCount += 1;
          if (plan.paused) native.paused.add(r.chatKey);
          return plan;
        }
        case 'can-send':
          return native.canSend && native.assistantEnabled && !native.paused.has(r.chatKey);
        case 'log':
          return { ok: true };
        default:
          throw 'ação desconhecida';
      }
    },
    actions(action) {
      return native.calls.filter((c) => c.action === action);
    },
    logs() {
      return native.actions('log').map((c) => c.level + ' ' + c.message);
    },
  };
  return native;
}

function fakeKit(win) {
  const handlers = {};
  const kit = {
    version: '4.6.0',
    sent: [],
    inputs: [],
    composing: [],
    active: null,
    echo: false,
    on(event, cb) {
      (handlers[event] = handlers[event] || []).push(cb);
    },
    emit(event, arg) {
      (handlers[event] || []).forEach((cb) => cb(arg));
    },
    handlerCount(event) {
      return (handlers[event] || []).length;
    },
    loader: { loaderType: 'webpack', isReady: true, onReady: (cb) => win.setTimeout(cb, 0) },
    conn: { isAuthenticated: () => true, isMainReady: () => true },
    chat: {
      getActiveChat: () => kit.active,
      setInputText: async (text, chatId) => {
        kit.inputs.push({ text, chatId });
      },
      markIsComposing: async (chatId, ms) => {
        kit.composing.push({ chatId, ms });
      },
      sendTextMessage: async (chatId, text, options) => {
        kit.sent.push(JSON.parse(JSON.stringify({ chatId, text, options })));
        const id = { _serialized: 'true_' + chatId + '_BOT' + kit.sent.length, fromMe: true, remote: chatId };
        // WhatsApp Web reports the assistant's own message as a new one.
        if (kit.echo) kit.emit('chat.new_message', { id, to: chatId, from: 'me@c.us', type: 'chat', body: text });
        return { id };
      },
    },
  };
  return kit;
}

let counter = 0;
function incoming(body, chat = CUSTOMER, extra = {}) {
  counter += 1;
  return Object.assign({ id: { _serialized: 'false_' + chat + '_M' + counter, fromMe: false, remote: chat },
                          from: chat, to: 'me@c.us', type: 'chat', body }, extra);
}
function own(body, chat = CUSTOMER, extra = {}) {
  counter += 1;
  return Object.assign({ id: { _serialized: 'true_' + chat + '_O' + counter, fromMe: true, remote: chat },
                          from: 'me@c.us', to: chat, type: 'chat', body }, extra);
}

// A page of the WhatsApp Web host with the script run in it.
async function openPage({ url = 'https://' + HOST + '/', kitSource = FAKE_KIT, html = '', withKit = true } = {}) {
  const dom = new JSDOM('<!doctype html><html><head></head><body><div id="app">' + html + '</div></body></html>',
                        { url, runScripts: 'outside-only' });
  const win = dom.window;
  const clock = installClock(win, 1_700_000_000_000);
  const native = fakeNative();
  const kit = fakeKit(win);
  win.__KIVROTAN__ = { invoke: native.invoke };
  if (withKit) win.__TEST_KIT__ = kit;
  win.alerts = [];
  win.alert = (text) => win.alerts.push(text);
  const script = assemble(kitSource);
  win.eval(script);
  await clock.advance(10);
  return { dom, win, clock, native, kit, script, doc: win.document };
}

// Past the first 3,500 ms, when messages are handled.
async function readyPage(options) {
  const page = await openPage(options);
  await page.clock.advance(3600);
  return page;
}

test('only the top frame of the WhatsApp Web host runs it, once', async () => {
  const other = await openPage({ url: 'https://example.test/' });
  assert.equal(other.doc.getElementById('kivrotan-wa-bar'), null);
  assert.equal(other.native.calls.length, 0);
  assert.equal(other.win.__KIVROTAN_WA_VENDOR_BOOTED__, undefined);

  const page = await openPage();
  assert.ok(page.doc.getElementById('kivrotan-wa-bar'));
  assert.equal(page.doc.body.firstChild.id, 'kivrotan-wa-bar');
  assert.equal(page.win.WPPConfig.disableGoogleAnalytics, true);
  assert.equal(page.win.WPPConfig.poweredBy, null);
  const calls = page.native.calls.length;
  page.win.eval(page.script);
  await page.clock.advance(10);
  assert.equal(page.kit.handlerCount('chat.new_message'), 1);
  assert.equal(page.doc.querySelectorAll('#kivrotan-wa-bar').length, 1);
  // The second run added no calls of its own beyond what the first one's timers do.
  assert.ok(page.native.calls.length - calls < 3);
});

test('boots: config, heartbeat, engine ready, bar text', async () => {
  const page = await openPage();
  const actions = page.native.calls.map((c) => c.action);
  assert.ok(actions.includes('config'));
  assert.ok(actions.includes('heartbeat'));
  assert.ok(page.native.logs().some((l) => l === 'info WPP loaded v4.6.0, waiting for WhatsApp session'));
  assert.ok(page.native.logs().some((l) => l === 'ok WPP engine ready via already_logged_in (loader=webpack)'),
            page.native.logs().join('\n'));
  const hb = page.native.actions('heartbeat').at(-1);
  assert.deepEqual(hb, { action: 'heartbeat', connected: true, activeChatTitle: null, engineReady: true });
  assert.equal(page.doc.getElementById('kt-conn-label').textContent, 'Conectado · Pizzaria Boa');
  assert.equal(page.doc.getElementById('kt-bot-pill').textContent, 'Robô ativo (1:1)');
  assert.equal(page.doc.getElementById('kt-chat-badge').style.display, 'none');

  // The native side switches the assistant off through the page function.
  page.win.__KIVROTAN_SET_ASSISTANT__(false);
  assert.equal(page.doc.getElementById('kt-bot-pill').textContent, 'Motor pronto · Pausado');
  // A heartbeat every 2,500 ms, a config every 15,000 ms.
  const before = page.native.actions('heartbeat').length;
  await page.clock.advance(5000);
  assert.equal(page.native.actions('heartbeat').length - before, 2);
});

test('readiness comes from onReady and authentication when the kit has no login flag', async () => {
  const page = await openPage({ kitSource: FAKE_KIT + 'window.WPP.loader.isReady = false;' +
                                           'window.WPP.conn.isAuthenticated = function () { return false; };' });
  assert.ok(page.native.logs().includes('info WPP loader.onReady fired (loggedIn=false)'), page.native.logs().join('\n'));
  assert.ok(!page.native.logs().some((l) => l.includes('engine ready')));
  assert.equal(page.native.actions('heartbeat').at(-1).engineReady, false);
  // The session logs in later: the next heartbeat finds it.
  page.kit.loader.isReady = true;
  page.kit.conn.isAuthenticated = () => true;
  await page.clock.advance(2500);
  assert.ok(page.native.logs().includes('ok WPP engine detected ready via heartbeat'), page.native.logs().join('\n'));
  assert.equal(page.native.actions('heartbeat').at(-1).engineReady, true);
});

test('a greeting gets the planned reply after the typing delay', async () => {
  const page = await readyPage();
  page.kit.emit('chat.new_message', incoming('Oi, boa noite'));
  await page.clock.advance(100);
  const plan = page.native.actions('reply-plan');
  assert.deepEqual(plan, [{ action: 'reply-plan', chatKey: CUSTOMER, text: 'Oi, boa noite' }]);
  assert.equal(page.kit.sent.length, 0);
  assert.deepEqual(page.kit.composing, [{ chatId: CUSTOMER, ms: 2000 }]);
  await page.clock.advance(2000);
  assert.equal(page.kit.sent.length, 1);
  assert.deepEqual(page.kit.sent[0], { chatId: CUSTOMER, text: 'Olá! Cardápio: ' + MENU,
                                       options: { markIsRead: true, waitForAck: false } });
  assert.equal(page.native.actions('can-send').length, 2);
  assert.ok(page.native.logs().includes('ok Sent auto-reply to ' + CUSTOMER));
  assert.ok(page.native.logs().includes('info Incoming 1:1 chat=' + CUSTOMER + ' type=chat len=13'));
  // Counted at once by the page, then the program's own count on the next heartbeat.
  await page.clock.advance(2500);
  assert.equal(page.doc.getElementById('kt-bot-pill').textContent, 'Robô ativo (1:1) · 1 atend.');
  // The same message delivered twice is handled once.
  const dup = { id: { _serialized: 'dup', fromMe: false, remote: CUSTOMER } };
  page.kit.emit('chat.new_message', Object.assign(incoming('x'), dup));
  page.kit.emit('chat.new_message', Object.assign(incoming('x'), dup));
  await page.clock.advance(10);
  assert.equal(page.native.actions('reply-plan').length, 2);
});

test('nothing that arrives in the first 3,500 ms is answered, nor replayed history', async () => {
  const page = await openPage();
  page.kit.emit('chat.new_message', incoming('oi'));
  await page.clock.advance(5000);
  assert.equal(page.native.actions('reply-plan').length, 0);
  page.kit.emit('chat.new_message', incoming('oi', CUSTOMER, { isMdHistoryMsg: true }));
  await page.clock.advance(10);
  assert.equal(page.native.actions('reply-plan').length, 0);
});

test('the store\'s own replayed or early messages never pause a chat', async () => {
  const page = await openPage();
  page.kit.emit('chat.new_message', own('mensagem antiga da loja'));
  await page.clock.advance(3600);
  page.kit.emit('chat.new_message', own('histórico', CUSTOMER, { isMdHistoryMsg: true }));
  await page.clock.advance(10);
  assert.equal(page.native.actions('chat-pause').length, 0);
  assert.equal(page.native.paused.size, 0);
});

test('the assistant\'s own reply does not pause the chat; a person\'s reply does', async () => {
  const page = await readyPage();
  page.kit.echo = true;
  page.kit.emit('chat.new_message', incoming('oi'));
  await page.clock.advance(2100);
  assert.equal(page.kit.sent.length, 1);
  assert.equal(page.native.actions('chat-pause').length, 0);
  // Recognised by its fingerprint after the sending window closed (same text).
  await page.clock.advance(5000);
  page.kit.emit('chat.new_message', own('Olá! Cardápio: ' + MENU));
  await page.clock.advance(10);
  assert.equal(page.native.actions('chat-pause').length, 0);
  // A person of the store writes in the chat.
  page.kit.emit('chat.new_message', own('Oi! Aqui é a Ana, posso ajudar?'));
  await page.clock.advance(10);
  assert.deepEqual(page.native.actions('chat-pause'), [{ action: 'chat-pause', chatKey: CUSTOMER, paused: true }]);
  assert.ok(page.native.logs().includes('info Auto-paused chat after manual operator reply: ' + CUSTOMER));
  // The next customer message is not planned.
  page.kit.emit('chat.new_message', incoming('oi de novo'));
  await page.clock.advance(10);
  assert.equal(page.native.actions('reply-plan').length, 1);
  assert.ok(page.native.logs().includes('info Ignored incoming 1:1 (chat paused) chat=' + CUSTOMER));
});

test('a hand-over pauses the chat and its reply is still sent after 1,400 ms', async () => {
  const page = await readyPage();
  page.kit.emit('chat.new_message', incoming('humano'));
  await page.clock.advance(100);
  assert.equal(page.native.actions('can-send').length, 0);
  await page.clock.advance(1400);
  assert.equal(page.kit.sent.length, 1);
  assert.equal(page.kit.sent[0].text, 'Claro! Pausei.');
  assert.equal(page.native.actions('can-send').length, 0);
});

test('switching the assistant off during the typing delay cancels the send', async () => {
  const page = await readyPage();
  // A delay that ends before the next heartbeat, so only the page's flag speaks.
  page.native.plan = () => ({ reply: 'Olá', paused: false, delayMs: 800 });
  page.kit.emit('chat.new_message', incoming('oi'));
  await page.clock.advance(300);
  page.win.__KIVROTAN_SET_ASSISTANT__(false);
  await page.clock.advance(600);
  assert.equal(page.kit.sent.length, 0);
});

test('a person answering during the delay cancels the send (second can-send)', async () => {
  const page = await readyPage();
  page.kit.emit('chat.new_message', incoming('oi'));
  await page.clock.advance(500);
  page.native.canSend = false;
  await page.clock.advance(2000);
  assert.equal(page.kit.sent.length, 0);
});

test('groups, broadcasts, newsletters and status are never answered', async () => {
  const page = await readyPage();
  for (const msg of [
    incoming('oi', '1203630@g.us'),
    incoming('oi', 'status@broadcast'),
    incoming('oi', '123@broadcast'),
    incoming('oi', '999@newsletter'),
    incoming('oi', CUSTOMER, { isGroupMsg: true }),
    incoming('oi', CUSTOMER, { isStatusV3: true }),
    incoming('oi', '5511@s.whatsapp.net'),
    incoming('oi', { _serialized: '5511@c.us', isGroup: () => true }),
  ]) page.kit.emit('chat.new_message', msg);
  await page.clock.advance(3000);
  assert.equal(page.native.actions('reply-plan').length, 0);
  assert.equal(page.kit.sent.length, 0);
});

test('media: no caption, no answer; a caption is planned on its own', async () => {
  const page = await readyPage();
  page.kit.emit('chat.new_message', incoming('/9j/4AAQSkZJRgABAQ-preview-oi', CUSTOMER, { type: 'image' }));
  page.kit.emit('chat.new_message', incoming('/9j/preview', '5511999990002@c.us', { type: 'image', caption: 'Tem pizza?' }));
  await page.clock.advance(10);
  assert.deepEqual(page.native.actions('reply-plan').map((p) => p.text), ['Tem pizza?']);
});

test('a person answering with media without caption pauses the chat; incoming media is planned on its caption',
     async () => {
  const page = await readyPage();
  // The store answers with a photo, video, sticker or document, no caption:
  // its body (the preview) is not empty, so a person answered.
  const kinds = ['image', 'video', 'sticker', 'document'];
  kinds.forEach((type, i) => {
    page.kit.emit('chat.new_message', own('/9j/4AAQSkZJRgABAQ-preview', '551198888000' + i + '@c.us', { type }));
  });
  await page.clock.advance(10);
  assert.deepEqual(page.native.actions('chat-pause').map((p) => p.chatKey),
                   kinds.map((_, i) => '551198888000' + i + '@c.us'));
  // The same kind of message from customers: planned on its caption only.
  page.kit.emit('chat.new_message', incoming('/9j/preview-oi', '5511977770001@c.us', { type: 'image' }));
  page.kit.emit('chat.new_message', incoming('/9j/preview', '5511977770002@c.us', { type: 'image', caption: 'Tem pizza?' }));
  await page.clock.advance(10);
  assert.deepEqual(page.native.actions('reply-plan').map((p) => p.text), ['Tem pizza?']);
  assert.equal(page.native.actions('chat-pause').length, kinds.length);
});

// A kit whose member throws when read: what it stands for reads as missing.
function kitWithThrowingMember(path) {
  const thrower = '{ configurable: true, get: function () { throw new Error("membro quebrado"); } }';
  if (path === 'WPP') return 'Object.defineProperty(window, "WPP", ' + thrower + ');';
  const cut = path.lastIndexOf('.');
  const owner = cut < 0 ? 'window.WPP' : 'window.WPP.' + path.slice(0, cut);
  return FAKE_KIT + 'Object.defineProperty(' + owner + ', ' + JSON.stringify(path.slice(cut + 1)) + ', ' + thrower + ');';
}

test('a kit member whose getter throws: heartbeats go on', async () => {
  for (const path of ['loader.isReady', 'loader.loaderType', 'loader.onReady', 'loader', 'version', 'conn',
                      'conn.isAuthenticated', 'chat', 'chat.getActiveChat', 'on', 'WPP']) {
    const page = await openPage({ kitSource: kitWithThrowingMember(path), html: '<div id="pane-side"></div>' });
    page.kit.active = { id: { _serialized: CUSTOMER }, name: 'Ana' };
    const before = page.native.actions('heartbeat').length;
    await page.clock.advance(5000);
    assert.equal(page.native.actions('heartbeat').length - before, 2, path);
    const last = page.native.actions('heartbeat').at(-1);
    assert.equal(last.connected, true, path);
    assert.equal(typeof last.engineReady, 'boolean', path);
  }
  // The open chat's title, read through the same guard.
  const page = await readyPage();
  page.kit.active = { id: { _serialized: CUSTOMER }, name: 'Ana' };
  Object.defineProperty(page.kit.active, 'formattedTitle', { get() { throw new Error('título quebrado'); } });
  await page.clock.advance(2500);
  assert.equal(page.native.actions('heartbeat').at(-1).activeChatTitle, 'Ana');
});

test('one chat never has two messages in flight', async () => {
  const page = await readyPage();
  page.kit.emit('chat.new_message', incoming('oi'));
  page.kit.emit('chat.new_message', incoming('cardapio'));
  await page.clock.advance(2100);
  assert.equal(page.native.actions('reply-plan').length, 1);
  assert.equal(page.kit.sent.length, 1);
});

test('a kit that failed to start: the bar says so and no message is handled', async () => {
  const page = await readyPage({ kitSource: 'throw new Error("kit quebrou");', html: '<div id="pane-side"></div>',
                                 withKit: false });
  assert.equal(page.win.__KIVROTAN_WPP_ERR__, 'kit quebrou');
  assert.ok(page.native.logs().includes('error WPP bundle boot error: kit quebrou'));
  assert.equal(page.doc.getElementById('kt-conn-label').textContent, 'Conectado · Pizzaria Boa');
  assert.equal(page.doc.getElementById('kt-bot-pill').textContent, 'Motor indisponível');

  const missing = await openPage({ withKit: false });
  assert.ok(missing.native.logs().includes('error window.WPP not defined after initialization'));
  assert.equal(missing.doc.getElementById('kt-bot-pill').textContent, 'Aguardando conexão');
});

test('a failed heartbeat switches the page\'s assistant off until the next one', async () => {
  const page = await readyPage();
  const invoke = page.native.invoke;
  page.native.invoke = async (name, args) => {
    if (args.request.action === 'heartbeat') throw 'fora do ar';
    return invoke(name, args);
  };
  page.win.__KIVROTAN__.invoke = page.native.invoke;
  await page.clock.advance(2600);
  assert.equal(page.doc.getElementById('kt-bot-pill').textContent, 'Motor pronto · Pausado');
});

test('bar buttons: pause this chat, insert the menu link', async () => {
  const page = await readyPage();
  // No chat open: the menu button asks for one.
  page.doc.getElementById('kt-btn-menu').click();
  assert.deepEqual(page.win.alerts, ['Abra uma conversa primeiro para enviar o cardápio.']);

  page.kit.active = { id: { _serialized: CUSTOMER }, formattedTitle: 'Cliente Muito Bom Com Nome Comprido Demais' };
  page.kit.emit('chat.active_chat');
  const badge = page.doc.getElementById('kt-chat-badge');
  const pause = page.doc.getElementById('kt-btn-pause-chat');
  assert.equal(badge.textContent, 'Cliente Muito Bom Com No');
  assert.equal(pause.textContent, 'Pausar nesta conversa');
  pause.click();
  await page.clock.advance(10);
  assert.deepEqual(page.native.actions('chat-pause').at(-1), { action: 'chat-pause', chatKey: CUSTOMER, paused: true });
  assert.equal(pause.textContent, 'Retomar robô aqui');
  pause.click();
  await page.clock.advance(10);
  assert.equal(pause.textContent, 'Pausar nesta conversa');

  page.doc.getElementById('kt-btn-menu').click();
  await page.clock.advance(10);
  assert.deepEqual(page.kit.inputs, [{
    text: 'Olá! Faça seu pedido pelo nosso cardápio digital da Pizzaria Boa:\n' + MENU + '/delivery/pizzaria-boa',
    chatId: CUSTOMER,
  }]);
});

test('without the kit, the menu link goes into the message box as typed text', async () => {
  const page = await readyPage({
    withKit: false,
    html: '<div id="pane-side"></div><div id="main"><header><span dir="auto" title="Maria">Maria</span></header>' +
          '<footer><div contenteditable="true" role="textbox" data-tab="10"></div></footer></div>',
  });
  let inputs = 0;
  const box = page.doc.querySelector('#main footer div[contenteditable]');
  box.addEventListener('input', () => { inputs += 1; });
  await page.clock.advance(2100);
  assert.equal(page.doc.getElementById('kt-chat-badge').textContent, 'Maria');
  page.doc.getElementById('kt-btn-menu').click();
  await page.clock.advance(10);
  assert.ok(box.textContent.includes('cardápio digital da Pizzaria Boa:\n' + MENU), box.textContent);
  assert.equal(inputs, 1);
});

test('the seen-message set keeps its newest half once it passes 800 ids', async () => {
  const page = await openPage();
  // 801 messages while the page starts: seen, never answered.
  const early = [];
  for (let i = 0; i < 801; i++) early.push(incoming('oi', '55119' + String(i).padStart(5, '0') + '@c.us'));
  early.forEach((m) => page.kit.emit('chat.new_message', m));
  await page.clock.advance(3600);
  assert.equal(page.native.actions('reply-plan').length, 0);
  // The oldest id was dropped, so it is new again; a recent one is still seen.
  page.kit.emit('chat.new_message', early[0]);
  page.kit.emit('chat.new_message', early[800]);
  await page.clock.advance(10);
  assert.deepEqual(page.native.actions('reply-plan').map((p) => p.chatKey), [early[0].from]);
});
