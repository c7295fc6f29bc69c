// The WhatsApp view's own page script: a status bar on top of WhatsApp Web,
// the watch on new messages, the replies planned by the program (sent after
// a typing delay), the pause of a chat a person of the store answered, and
// the heartbeat that reports the page's health. Every decision to answer is
// the program's: the page asks "reply-plan" and "can-send" through the
// desktop_whatsapp_bridge command.
;(function () {
  'use strict';
  var WA_HOST = "@WHATSAPP_HOST@";
  var DEFAULT_MENU_URL = "@MENU_URL@";

  if (window.top !== window) return;
  if (location.hostname !== WA_HOST) return;
  if (window.__KIVROTAN_WA_BRIDGE__) return;
  window.__KIVROTAN_WA_BRIDGE__ = true;

  var BOOT_QUIET_MS = 3500;
  var SEEN_CAP = 800;
  var SENT_CAP = 500;
  var FINGERPRINT_TTL_MS = 45000;
  var SENDING_HOLD_MS = 4000;
  var FALLBACK_DELAY_MS = 2000;

  // The program's command call, taken before any page script can run.
  var native = window.__KIVROTAN__;

  var st = {
    storeName: 'Kivrotan',
    menuUrl: DEFAULT_MENU_URL,
    assistantEnabled: false,
    bootTime: Date.now(),
    connected: false,
    wppReady: false,
    handledCount: 0,
    pausedChats: new Set(),
    seenMessageIds: new Set(),
    botSentMsgIds: new Set(),
    botSentFingerprints: new Map(),
    botSendingChats: new Set(),
    inFlightChats: new Set(),
    activeChatId: '',
    activeChatTitle: ''
  };

  function noop() {}

  function errText(e) {
    if (e && typeof e.message === 'string') return e.message;
    try { return String(e); } catch (_) { return '?'; }
  }

  function sleep(ms) {
    return new Promise(function (resolve) { setTimeout(resolve, ms); });
  }

  // Keeps only the newest half of a set that grew beyond its cap.
  function capSet(set, cap) {
    if (set.size <= cap) return;
    var keep = Array.from(set).slice(set.size - Math.floor(cap / 2));
    set.clear();
    keep.forEach(function (v) { set.add(v); });
  }

  function bridge(action, members) {
    if (!native || typeof native.invoke !== 'function') return Promise.reject(new Error('Ponte do PDV indisponível'));
    var request = { action: action };
    if (members) Object.keys(members).forEach(function (k) { request[k] = members[k]; });
    try {
      return Promise.resolve(native.invoke('desktop_whatsapp_bridge', { request: request }));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function log(level, message) {
    return bridge('log', { level: level, message: message == null ? '' : String(message) }).catch(noop);
  }

  // ---- the page kit: every member tested before use and read through a
  // guard, so a member that is missing, or whose getter throws, reads as
  // missing ----

  // The member at a dotted path below obj; undefined when any step is
  // missing or throws.
  function member(obj, path) {
    try {
      var parts = path.split('.');
      for (var i = 0; i < parts.length; i++) {
        if (obj == null) return undefined;
        obj = obj[parts[i]];
      }
      return obj;
    } catch (e) {
      return undefined;
    }
  }

  function kit() {
    try { return window.WPP || null; } catch (e) { return null; }
  }

  function hasMember(obj, name) {
    try { return obj != null && (typeof obj === 'object' || typeof obj === 'function') && name in obj; }
    catch (e) { return false; }
  }

  // A function of the kit bound to its owner, or null.
  function kitFn(path) {
    try {
      var cut = path.lastIndexOf('.');
      var owner = cut < 0 ? kit() : member(kit(), path.slice(0, cut));
      var f = member(owner, path.slice(cut + 1));
      return typeof f === 'function' ? f.bind(owner) : null;
    } catch (e) {
      return null;
    }
  }

  // The result of calling a function of the kit; undefined when it is
  // missing or throws.
  function kitCall(path) {
    var f = kitFn(path);
    try { return f ? f() : undefined; } catch (e) { return undefined; }
  }

  // A flag of the kit, kept as a value or as a function that answers it.
  function kitFlag(path) {
    return kitFn(path) ? !!kitCall(path) : !!member(kit(), path);
  }

  // A text member of the kit, or ''.
  function kitText(path) {
    var t = member(kit(), path);
    return typeof t === 'string' ? t : '';
  }

  function isAuthenticated() {
    return !!kitCall('conn.isAuthenticated');
  }

  // The loader's own login flag where the kit has one; else the loader is
  // ready and the session authenticated.
  function loaderLoggedIn() {
    var loader = member(kit(), 'loader');
    if (!loader) return false;
    if (hasMember(loader, 'isLoggedIn')) return kitFlag('loader.isLoggedIn');
    return kitFlag('loader.isReady') && isAuthenticated();
  }

  function loaderType() {
    return kitText('loader.loaderType') || '?';
  }

  function isLoggedIn() {
    if (isAuthenticated()) {
      if (loaderLoggedIn() || kitCall('conn.isMainReady')) return true;
    }
    return !!document.querySelector('#pane-side');
  }

  // ---- ids and chats ----

  function widToString(id) {
    if (id == null) return '';
    if (typeof id === 'string') return id;
    try {
      if (typeof id._serialized === 'string') return id._serialized;
      if (id.user && id.server) return id.user + '@' + id.server;
      var s = String(id);
      return s === '[object Object]' ? '' : s;
    } catch (e) {
      return '';
    }
  }

  function widTest(wid, name) {
    if (!wid || typeof wid !== 'object') return false;
    var v = member(wid, name);
    try { return typeof v === 'function' ? !!v.call(wid) : !!v; } catch (e) { return false; }
  }

  function isAllowedOneToOneChat(msg, chatId, chatWid) {
    if (typeof chatId !== 'string' || !chatId) return false;
    if (msg.isGroupMsg || msg.isStatusV3 || msg.isPSA || msg.isNotification || msg.isBizNotification) return false;
    if (/@g\.us$|@broadcast$|@newsletter$/.test(chatId) || chatId === 'status@broadcast') return false;
    if (widTest(chatWid, 'isGroup') || widTest(chatWid, 'isBroadcast') || widTest(chatWid, 'isNewsletter') ||
        widTest(chatWid, 'isStatus') || widTest(chatWid, 'isStatusV3')) return false;
    return /@c\.us$|@lid$/.test(chatId);
  }

  function headerTitle() {
    var selectors = [
      "#main header span[dir='auto'][title]",
      '#main header span[title]',
      "#main header [data-testid='conversation-info-header-chat-title']"
    ];
    for (var i = 0; i < selectors.length; i++) {
      var el = document.querySelector(selectors[i]);
      if (el) return String(el.getAttribute('title') || el.textContent || '').trim();
    }
    return '';
  }

  function firstText(values) {
    for (var i = 0; i < values.length; i++) {
      if (typeof values[i] === 'string' && values[i].trim()) return values[i].trim();
    }
    return '';
  }

  function refreshActiveChatFromWpp() {
    var chat = null;
    if (st.wppReady) {
      var getActive = kitFn('chat.getActiveChat');
      try { chat = getActive ? getActive() : null; } catch (e) { chat = null; }
    }
    if (chat) {
      st.activeChatId = widToString(member(chat, 'id'));
      st.activeChatTitle = firstText([member(chat, 'formattedTitle'), member(chat, 'name'),
                                      member(chat, 'contact.pushname'), member(chat, 'contact.name'), headerTitle(),
                                      st.activeChatId]);
    } else {
      // Without the kit's chat only the title is known.
      st.activeChatTitle = headerTitle();
      st.activeChatId = '';
    }
  }

  function chatKeyOfActive() { return st.activeChatId || st.activeChatTitle; }

  // ---- the bar ----

  var CSS =
    '#kivrotan-wa-bar{position:fixed;top:0;left:0;right:0;height:44px;z-index:999999;background:#0A0A66;color:#fff;' +
    'font:13px system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;display:flex;align-items:center;' +
    'justify-content:space-between;padding:0 12px;box-sizing:border-box;gap:8px}' +
    '#kivrotan-wa-bar .kt-side{display:flex;align-items:center;gap:8px;min-width:0}' +
    '#kivrotan-wa-bar .kt-brand{font-weight:600}' +
    '#kivrotan-wa-bar .kt-dot{width:9px;height:9px;border-radius:50%;display:inline-block;background:#F5A524}' +
    '#kivrotan-wa-bar .kt-dot.kt-green{background:#22C55E}' +
    '#kivrotan-wa-bar .kt-pill{padding:2px 8px;border-radius:999px;border:1px solid rgba(255,255,255,.35)}' +
    '#kivrotan-wa-bar .kt-pill.kt-on{background:#16A34A;border-color:#16A34A}' +
    '#kivrotan-wa-bar .kt-badge{padding:2px 8px;border-radius:6px;background:rgba(255,255,255,.15);white-space:nowrap}' +
    '#kivrotan-wa-bar .kt-btn{font:inherit;color:#0A0A66;background:#fff;border:0;border-radius:6px;padding:4px 10px;' +
    'cursor:pointer}' +
    '#kivrotan-wa-bar .kt-btn.kt-warn{background:#F5A524;color:#1F1300}' +
    '#app{margin-top:44px!important;height:calc(100vh - 44px)!important}';

  function el(tag, id, className, text) {
    var node = document.createElement(tag);
    if (id) node.id = id;
    if (className) node.className = className;
    if (text) node.textContent = text;
    return node;
  }

  function ensureBar() {
    if (!document.body) return;
    if (!document.getElementById('kivrotan-wa-style')) {
      var style = el('style', 'kivrotan-wa-style');
      style.textContent = CSS;
      (document.head || document.documentElement).appendChild(style);
    }
    if (document.getElementById('kivrotan-wa-bar')) return;
    var bar = el('div', 'kivrotan-wa-bar');
    var left = el('div', null, 'kt-side');
    left.appendChild(el('span', 'kt-brand', 'kt-brand', 'Kivrotan WhatsApp'));
    left.appendChild(el('span', 'kt-conn-dot', 'kt-dot'));
    left.appendChild(el('span', 'kt-conn-label', null, 'Aguardando QR Code'));
    left.appendChild(el('span', 'kt-bot-pill', 'kt-pill', 'Motor carregando…'));
    var right = el('div', null, 'kt-side');
    var badge = el('span', 'kt-chat-badge', 'kt-badge');
    badge.style.display = 'none';
    var pause = el('button', 'kt-btn-pause-chat', 'kt-btn', 'Pausar conversa');
    pause.type = 'button';
    pause.title = 'Pausar ou retomar o robô só nesta conversa';
    pause.style.display = 'none';
    pause.addEventListener('click', onPauseClick);
    var menu = el('button', 'kt-btn-menu', 'kt-btn', 'Enviar cardápio');
    menu.type = 'button';
    menu.title = 'Inserir link do cardápio digital na conversa aberta';
    menu.addEventListener('click', onMenuClick);
    right.appendChild(badge);
    right.appendChild(pause);
    right.appendChild(menu);
    bar.appendChild(left);
    bar.appendChild(right);
    document.body.insertBefore(bar, document.body.firstChild);
    renderBar();
  }

  function renderBar() {
    var dot = document.getElementById('kt-conn-dot');
    if (!dot) return;
    dot.className = st.connected ? 'kt-dot kt-green' : 'kt-dot';
    document.getElementById('kt-conn-label').textContent =
      st.connected ? 'Conectado · ' + st.storeName : 'Escaneie o QR Code';
    var pill = document.getElementById('kt-bot-pill');
    var on = false;
    var text;
    if (!st.connected) {
      text = 'Aguardando conexão';
    } else if (!st.wppReady) {
      text = window.__KIVROTAN_WPP_ERR__ ? 'Motor indisponível' : 'Iniciando motor…';
    } else if (st.assistantEnabled) {
      text = 'Robô ativo (1:1)' + (st.handledCount > 0 ? ' · ' + st.handledCount + ' atend.' : '');
      on = true;
    } else {
      text = 'Motor pronto · Pausado';
    }
    pill.textContent = text;
    pill.className = on ? 'kt-pill kt-on' : 'kt-pill';
    var badge = document.getElementById('kt-chat-badge');
    var pause = document.getElementById('kt-btn-pause-chat');
    var key = chatKeyOfActive();
    if (key && st.activeChatTitle) {
      badge.textContent = Array.from(st.activeChatTitle).slice(0, 24).join('');
      badge.style.display = '';
      var paused = st.pausedChats.has(key);
      pause.textContent = paused ? 'Retomar robô aqui' : 'Pausar nesta conversa';
      pause.className = paused ? 'kt-btn kt-warn' : 'kt-btn';
      pause.style.display = '';
    } else {
      badge.style.display = 'none';
      pause.style.display = 'none';
    }
  }

  function onPauseClick() {
    refreshActiveChatFromWpp();
    var key = chatKeyOfActive();
    if (!key) return;
    var next = !st.pausedChats.has(key);
    bridge('chat-pause', { chatKey: key, paused: next }).then(function () {
      if (next) st.pausedChats.add(key); else st.pausedChats.delete(key);
      renderBar();
    }, noop);
  }

  function onMenuClick() {
    refreshActiveChatFromWpp();
    if (!chatKeyOfActive()) {
      window.alert('Abra uma conversa primeiro para enviar o cardápio.');
      return;
    }
    putTextInActiveComposer('Olá! Faça seu pedido pelo nosso cardápio digital da ' + st.storeName + ':\n' + st.menuUrl);
  }

  function putTextInActiveComposer(text) {
    var setInput = kitFn('chat.setInputText');
    if (st.wppReady && setInput && st.activeChatId) {
      try {
        return Promise.resolve(setInput(text, st.activeChatId)).catch(function (e) {
          log('error', 'WPP.chat.setInputText failed: ' + errText(e));
        });
      } catch (e) {
        log('error', 'WPP.chat.setInputText failed: ' + errText(e));
        return Promise.resolve();
      }
    }
    var selectors = [
      "#main footer div[contenteditable='true'][data-tab='10']",
      "#main footer div[contenteditable='true'][role='textbox']",
      "#main footer div[contenteditable='true']"
    ];
    var box = null;
    for (var i = 0; i < selectors.length && !box; i++) box = document.querySelector(selectors[i]);
    if (!box) return Promise.resolve();
    box.focus();
    var selection = window.getSelection && window.getSelection();
    if (selection) {
      var range = document.createRange();
      range.selectNodeContents(box);
      range.collapse(false);
      selection.removeAllRanges();
      selection.addRange(range);
    }
    var inserted = false;
    try { inserted = typeof document.execCommand === 'function' && document.execCommand('insertText', false, text); }
    catch (e) { inserted = false; }
    if (!inserted) box.appendChild(document.createTextNode(text));
    box.dispatchEvent(new window.Event('input', { bubbles: true }));
    return Promise.resolve();
  }

  // ---- the native side ----

  function heartbeat() {
    if (!st.wppReady && !window.__KIVROTAN_WPP_ERR__ && loaderLoggedIn()) {
      st.wppReady = true;
      log('ok', 'WPP engine detected ready via heartbeat');
    }
    st.connected = isLoggedIn();
    refreshActiveChatFromWpp();
    renderBar();
    return bridge('heartbeat', {
      connected: st.connected,
      activeChatTitle: st.activeChatTitle || null,
      engineReady: st.wppReady
    }).then(function (answer) {
      if (answer && typeof answer.handledCount === 'number') st.handledCount = answer.handledCount;
      st.assistantEnabled = !!(answer && answer.assistantEnabled === true);
    }, function () {
      st.assistantEnabled = false;
    }).then(renderBar);
  }

  function syncConfig() {
    return bridge('config').then(function (c) {
      if (!c) return;
      if (typeof c.storeName === 'string' && c.storeName) st.storeName = c.storeName;
      if (typeof c.menuUrl === 'string' && c.menuUrl) st.menuUrl = c.menuUrl;
      if (typeof c.handledCount === 'number') st.handledCount = c.handledCount;
      if (typeof c.assistantEnabled === 'boolean') st.assistantEnabled = c.assistantEnabled;
      if (Array.isArray(c.pausedChats)) st.pausedChats = new Set(c.pausedChats.map(String));
      renderBar();
    }).catch(noop);
  }

  function canSend(chatId) {
    return bridge('can-send', { chatKey: chatId }).then(function (v) { return v === true; }, function () {
      return false;
    });
  }

  // ---- the assistant's own messages ----

  function fingerprint(chatId, text) {
    return chatId + '|' + Array.from(String(text || '').trim()).slice(0, 60).join('');
  }

  function rememberFingerprint(chatId, text) {
    var now = Date.now();
    st.botSentFingerprints.forEach(function (expiry, key) {
      if (expiry <= now) st.botSentFingerprints.delete(key);
    });
    st.botSentFingerprints.set(fingerprint(chatId, text), now + FINGERPRINT_TTL_MS);
  }

  function isAssistantMessage(id, chatId, text) {
    if (st.botSentMsgIds.has(id) || st.botSendingChats.has(chatId)) return true;
    var expiry = st.botSentFingerprints.get(fingerprint(chatId, text));
    return typeof expiry === 'number' && expiry > Date.now();
  }

  // ---- messages ----

  function textOf(v) { return typeof v === 'string' ? v : ''; }

  // What a message holds: its body, else its caption, else its text. Any of
  // them on the store's own message means a person answered the chat, a
  // photo, video, sticker or document without caption included (its body
  // is its preview).
  function messageContent(msg) {
    return (textOf(msg.body) || textOf(msg.caption) || textOf(msg.text)).trim();
  }

  // What a customer's message asks, for the planner: a media message's body
  // is its preview, never its text, so only its caption counts.
  function messageText(msg) {
    if (msg.type && msg.type !== 'chat') return textOf(msg.caption).trim();
    return messageContent(msg);
  }

  function handleIncomingMessage(msg) {
    var chatId = '';
    try {
      if (!msg || msg.type === 'ciphertext') return Promise.resolve();
      var id = widToString(msg.id);
      if (!id || st.seenMessageIds.has(id)) return Promise.resolve();
      st.seenMessageIds.add(id);
      capSet(st.seenMessageIds, SEEN_CAP);
      var fromMe = !!((msg.id && msg.id.fromMe === true) || msg.isSentByMe);
      var chatWid = (msg.chat && msg.chat.id) || (msg.id && msg.id.remote) || (fromMe ? msg.to : msg.from);
      chatId = widToString(chatWid);
      if (!isAllowedOneToOneChat(msg, chatId, chatWid)) return Promise.resolve();
      var text = fromMe ? messageContent(msg) : messageText(msg);

      // Replayed history and whatever arrives while the page starts are
      // never answered, and the store's own replayed messages never pause
      // a chat.
      if (msg.isMdHistoryMsg || Date.now() - st.bootTime < BOOT_QUIET_MS) return Promise.resolve();

      if (fromMe) {
        if (isAssistantMessage(id, chatId, text)) return Promise.resolve();
        if (text && st.assistantEnabled && !st.pausedChats.has(chatId)) {
          // A person of the store answered: the assistant leaves the chat.
          st.pausedChats.add(chatId);
          bridge('chat-pause', { chatKey: chatId, paused: true }).catch(noop);
          log('info', 'Auto-paused chat after manual operator reply: ' + chatId);
          renderBar();
        }
        return Promise.resolve();
      }
      if (!st.assistantEnabled) {
        log('info', 'Ignored incoming 1:1 (assistant paused) chat=' + chatId);
        return Promise.resolve();
      }
      if (st.pausedChats.has(chatId)) {
        log('info', 'Ignored incoming 1:1 (chat paused) chat=' + chatId);
        return Promise.resolve();
      }
      if (!text) return Promise.resolve();
      log('info', 'Incoming 1:1 chat=' + chatId + ' type=' + (msg.type || 'chat') + ' len=' + text.length);
      if (st.inFlightChats.has(chatId)) return Promise.resolve();
      st.inFlightChats.add(chatId);
      return planAndSend(chatId, text).catch(function (e) {
        log('error', 'Failed to process/send reply for ' + chatId + ': ' + errText(e));
      }).then(function () {
        st.inFlightChats.delete(chatId);
      });
    } catch (e) {
      log('error', 'onNewMessage error: ' + errText(e));
      return Promise.resolve();
    }
  }

  function planAndSend(chatId, text) {
    var plan, handOver, delay, send;
    return bridge('reply-plan', { chatKey: chatId, text: text }).then(function (p) {
      plan = p || {};
      handOver = plan.paused === true;
      if (handOver) {
        st.pausedChats.add(chatId);
        renderBar();
      }
      if (typeof plan.reply !== 'string' || !plan.reply) return false;
      return handOver ? true : canSend(chatId);
    }).then(function (go) {
      if (!go) return false;
      delay = typeof plan.delayMs === 'number' ? plan.delayMs : FALLBACK_DELAY_MS + Math.floor(Math.random() * 1200);
      send = kitFn('chat.sendTextMessage');
      if (!send) {
        log('error', 'WPP.chat.sendTextMessage unavailable');
        return false;
      }
      var composing = kitFn('chat.markIsComposing');
      if (composing) {
        try { Promise.resolve(composing(chatId, delay)).catch(noop); } catch (e) { /* typing is optional */ }
      }
      return sleep(delay).then(function () {
        // The assistant was switched off, or a person answered, meanwhile.
        if (!st.assistantEnabled) return false;
        if (handOver) return true;
        if (st.pausedChats.has(chatId)) return false;
        return canSend(chatId);
      });
    }).then(function (go) {
      if (!go) return;
      st.botSendingChats.add(chatId);
      rememberFingerprint(chatId, plan.reply);
      var release = function () {
        setTimeout(function () { st.botSendingChats.delete(chatId); }, SENDING_HOLD_MS);
      };
      var sending;
      try {
        sending = Promise.resolve(send(chatId, plan.reply, { markIsRead: true, waitForAck: false }));
      } catch (e) {
        sending = Promise.reject(e);
      }
      return sending.then(function (result) {
        release();
        var sentId = widToString(member(result, 'id'));
        if (sentId) {
          st.botSentMsgIds.add(sentId);
          capSet(st.botSentMsgIds, SENT_CAP);
        }
        st.handledCount += 1;
        log('ok', 'Sent auto-reply to ' + chatId);
        renderBar();
      }, function (e) {
        release();
        throw e;
      });
    });
  }

  // ---- start ----

  function markReady(source) {
    if (st.wppReady) return;
    st.wppReady = true;
    st.connected = true;
    refreshActiveChatFromWpp();
    log('ok', 'WPP engine ready via ' + source + ' (loader=' + loaderType() + ')');
    renderBar();
    heartbeat();
  }

  function wireWppEngine() {
    if (window.__KIVROTAN_WPP_ERR__) {
      log('error', 'WPP bundle boot error: ' + window.__KIVROTAN_WPP_ERR__);
      return;
    }
    if (!kit()) {
      log('error', 'window.WPP not defined after initialization');
      return;
    }
    log('info', 'WPP loaded v' + (kitText('version') || '?') + ', waiting for WhatsApp session');
    try {
      var on = kitFn('on');
      if (!on) throw new Error('WPP.on unavailable');
      on('chat.new_message', function (msg) { handleIncomingMessage(msg); });
      on('chat.active_chat', function () {
        refreshActiveChatFromWpp();
        renderBar();
      });
    } catch (e) {
      log('error', 'WPP.on registration error: ' + errText(e));
    }
    try {
      var onLoggedIn = kitFn('loader.onLoggedIn');
      var onReady = kitFn('loader.onReady');
      if (loaderLoggedIn()) markReady('already_logged_in');
      else if (onLoggedIn) onLoggedIn(function () { markReady('loader.onLoggedIn'); });
      if (onReady) {
        onReady(function () {
          var logged = loaderLoggedIn();
          log('info', 'WPP loader.onReady fired (loggedIn=' + logged + ')');
          if (logged || isAuthenticated()) markReady('loader.onReady');
        });
      }
    } catch (e) {
      log('error', 'WPP loader hook error: ' + errText(e));
    }
  }

  window.__KIVROTAN_SET_ASSISTANT__ = function (enabled) {
    st.assistantEnabled = !!enabled;
    renderBar();
  };

  function boot() {
    ensureBar();
    wireWppEngine();
    syncConfig();
    heartbeat();
    setInterval(function () {
      ensureBar();
      refreshActiveChatFromWpp();
      renderBar();
    }, 2000);
    setInterval(heartbeat, 2500);
    setInterval(syncConfig, 15000);
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot, { once: true });
  else boot();
})();
