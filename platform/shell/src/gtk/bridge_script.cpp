#include "bridge_script.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

namespace shell::gtk {
namespace {

// A JavaScript string literal of `text`; bytes that are not UTF-8 are replaced.
std::string literal(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool all_of(std::string_view text, bool (*is)(char)) {
  for (const char c : text) {
    if (!is(c)) return false;
  }
  return true;
}

}  // namespace

std::string time_locale_tag(const char* lc_all, const char* lc_time, const char* lang) {
  // The first one set wins, as for the C library.
  std::string_view name;
  for (const char* value : {lc_all, lc_time, lang}) {
    if (value != nullptr && *value != '\0') {
      name = value;
      break;
    }
  }
  // language[_territory][.codeset][@modifier]
  name = name.substr(0, name.find_first_of(".@"));
  const auto cut = name.find('_');
  const std::string_view language = name.substr(0, cut);
  const std::string_view territory = cut == std::string_view::npos ? std::string_view() : name.substr(cut + 1);
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto region = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (language.size() < 2 || language.size() > 3 || !all_of(language, lower)) return {};
  if (territory.empty()) return std::string(language);
  if (territory.size() < 2 || territory.size() > 3 || !all_of(territory, region)) return std::string(language);
  return std::string(language) + "-" + std::string(territory);
}

std::string bridge_script(const std::string& token, const std::string& label, const std::string& page_timeline) {
  static constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  if (window.__TAVREL__) return;
  const token = __TOKEN__;
  const label = __LABEL__;
  const pageTimeline = __PAGE_TIMELINE__;
  const timeLocale = __TIME_LOCALE__;
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavrel;
  const listeners = new Map();
  // Taken before the page's own scripts run.
  const fetchAnswer = window.fetch.bind(window);
  const MakeWorker = window.Worker;
  const PageURL = window.URL;
  const Bytes = window.Uint8Array;
  const later = window.setTimeout.bind(window);
  const notLater = window.clearTimeout.bind(window);
  const utf8 = new TextDecoder("utf-8", { fatal: true });
  const notJson = "the command answered invalid JSON";
  const notFetched = "the answer could not be fetched";
  function parse(text) {
    try { return JSON.parse(text); } catch (e) { throw notJson; }
  }
  // A large answer is held by the shell for this page to fetch once.
  // A byte answer (a monitor's pixels) as the bytes themselves, never as
  // text: fetched here whole, handed over as a Uint8Array.
  function fetchBytes(at) {
    return fetchAnswer(at, { cache: "no-store" })
      .then((response) => response.ok ? response.arrayBuffer() : Promise.reject(),
            () => Promise.reject())
      .then((bytes) => new Uint8Array(bytes), () => { throw notFetched; });
  }
  // Byte answers the shell put into this page (see page_bytes.h), each
  // until its command's reply names it: the bytes come ahead of the reply.
  const delivered = new Map();
  // Kept as a copy of the page's own: the engine's array made outside the
  // page is not handed over whole when the page passes its buffer on to a
  // worker (the overlay's decoder never heard of it).
  function keepBytes(id, bytes) {
    if (typeof id !== "string" || !(bytes instanceof Bytes)) return false;
    delivered.set(id, new Bytes(bytes));
    return true;
  }
  function takeBytes(id) {
    const bytes = delivered.get(id);
    delivered.delete(id);
    if (bytes === undefined) throw notFetched;
    return bytes;
  }
  function fetchHeld(at) {
    return fetchAnswer(at, { cache: "no-store" })
      .then((response) => response.ok ? response.arrayBuffer() : Promise.reject(),
            () => Promise.reject())
      .then((bytes) => {
              let text;
              try { text = utf8.decode(bytes); } catch (e) { throw notJson; }
              return parse(text);
            },
            () => { throw notFetched; });
  }
  // Large answers are fetched and decoded by a worker, and parsed here; a
  // long list comes over in parts, each parsed in a task of its own: read
  // here in one task, the groups of a large library held the page for a
  // fifth of a second. Without a worker (none starts, or it cannot reach the answers)
  // the page reads them itself. A worker left with nothing to read goes
  // after a while, and with it what its heap kept of the answers it read.
  const kIdleMs = 10000;
  let reader;  // undefined: none started (or gone idle); null: none can be
  let reaches = true;  // false once an answer it could not fetch was the page's to fetch
  let asked = 0;
  let idle = null;
  const waiting = new Map();
  function settled(id) {
    waiting.delete(id);
    if (waiting.size > 0 || !reader) return;
    idle = later(() => {
      idle = null;
      if (reader) reader.terminate();
      reader = undefined;
    }, kIdleMs);
  }
  function stopReader() {
    if (reader) reader.terminate();
    reader = null;
    const left = Array.from(waiting.values());
    waiting.clear();
    for (const one of left) one.fallBack();
  }
  function startReader() {
    try {
      reader = new MakeWorker(__READER_PATH__);
    } catch (e) {
      reader = null;
      return;
    }
    reader.onerror = stopReader;
    reader.onmessage = (event) => {
      const message = event.data;
      const one = waiting.get(message.id);
      if (!one) return;
      if (message.unreachable) {
        settled(message.id);
        one.fallBack();
      } else if (message.error !== undefined) {
        settled(message.id);
        one.reject(message.error);
      } else {
        let part;
        try {
          part = parse(message.text);
        } catch (e) {
          // The rest of a list that does not read is not wanted.
          if (!message.last) reader.postMessage({ id: message.id, drop: true });
          settled(message.id);
          one.reject(e);
          return;
        }
        one.parts.push(part);
        if (!message.last) {
          reader.postMessage({ id: message.id, next: true });
          return;
        }
        settled(message.id);
        one.resolve(one.parts.length === 1 ? one.parts[0] : [].concat(...one.parts));
      }
    };
  }
  function readHeld(at) {
    if (idle !== null) notLater(idle);
    idle = null;
    if (reader === undefined) startReader();
    if (!reader || !reaches) return fetchHeld(at);
    return new Promise((resolve, reject) => {
      const id = ++asked;
      const fallBack = () => {
        // The worker never got the answer: the page fetches it. One the shell
        // gave the worker is gone, and the page is told it could not be had.
        fetchHeld(at).then((value) => {
          reaches = false;
          resolve(value);
        }, reject);
      };
      waiting.set(id, { parts: [], resolve: resolve, reject: reject, fallBack: fallBack });
      reader.postMessage({ id: id, at: new PageURL(at, location.href).href });
    });
  }
  function invoke(cmd, args) {
    if (!port) return Promise.reject("the back end is not reachable from this page");
    // The answer comes as its JSON text and is parsed here, in the page.
    return port.postMessage({ token: token, cmd: String(cmd), args: args === undefined ? {} : args })
      .then((answer) => {
              if (answer !== null && typeof answer === "object" && typeof answer.bytesIn === "string") {
                return takeBytes(answer.bytesIn);
              }
              if (answer !== null && typeof answer === "object" && typeof answer.answerAt === "string") {
                return answer.bytes === true ? fetchBytes(answer.answerAt) : readHeld(answer.answerAt);
              }
              if (typeof answer !== "string") return answer === undefined ? null : answer;
              return parse(answer);
            },
            (error) => { throw (error && error.message !== undefined ? error.message : error); });
  }
  // The handler is in place before the shell hears of it: an event the back
  // end held until this page listens goes out at once, ahead of the answer.
  async function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const entry = { id: null, handler: handler };
    listeners.get(event).add(entry);
    const unlisten = function () {
      const forEvent = listeners.get(event);
      if (forEvent) forEvent.delete(entry);
    };
    try {
      entry.id = await invoke("plugin:event|listen", { event: String(event) });
    } catch (e) {
      unlisten();
      throw e;
    }
    return unlisten;
  }
  function dispatch(event, payloadText) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    let payload = null;
    try { payload = JSON.parse(payloadText); } catch (e) { console.error(e); return; }
    for (const entry of Array.from(forEvent)) {
      try { entry.handler({ event: event, id: entry.id, payload: payload }); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, "__TAVREL__", {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      emit: (event, payload) => invoke("plugin:event|emit", { event: event, payload: payload }),
      emitTo: (target, event, payload) =>
        invoke("plugin:event|emit_to", { target: target, event: event, payload: payload }),
      __dispatch: dispatch,
      __bytes: keepBytes,
      label: label,
      ...(pageTimeline === null ? {} : { pageTimeline: pageTimeline }),
      ...(timeLocale === null ? {} : { timeLocale: timeLocale }),
    }),
    writable: false,
    configurable: false,
  });
})();)JS";
  std::string script(kScript);
  const std::string marker = "__TOKEN__";
  script.replace(script.find(marker), marker.size(), literal(token));
  const std::string label_marker = "__LABEL__";
  script.replace(script.find(label_marker), label_marker.size(), literal(label));
  const std::string reader_marker = "__READER_PATH__";
  script.replace(script.find(reader_marker), reader_marker.size(), literal(kAnswerReaderPath));
  const std::string timeline_marker = "__PAGE_TIMELINE__";
  script.replace(script.find(timeline_marker), timeline_marker.size(),
                 page_timeline.empty() ? std::string("null") : literal(page_timeline));
  // The engine formats dates by the languages of the interface; the person
  // reads them as the desktop's time locale writes them.
  const std::string locale = time_locale_tag(std::getenv("LC_ALL"), std::getenv("LC_TIME"), std::getenv("LANG"));
  const std::string locale_marker = "__TIME_LOCALE__";
  script.replace(script.find(locale_marker), locale_marker.size(), locale.empty() ? std::string("null") : literal(locale));
  return script;
}

std::string answer_reader_script() {
  static constexpr std::string_view kScript = R"JS("use strict";
// Fetches a held answer and hands its text to the page, which parses it. A
// long list the shell found cuts in (its header) goes over in parts, each
// the list of a run of its records cut from the answer's own bytes as soon
// as they are in, one part ahead of the page, which asks for the next as it
// takes one; so the page parses each in a task of its own while the rest
// is still on its way, and the answer is parsed once. Handed over as values
// instead, the parts cost the page more to take than the texts cost it to
// parse, and the whole list came in a third of a second later.
const utf8 = new TextDecoder("utf-8", { fatal: true });
const notJson = "the command answered invalid JSON";
const notFetched = "the answer could not be fetched";
const lists = new Map();
// The cuts of a header ("from-to,..."), in order; null when there are none
// or they do not read.
function cutsOf(header) {
  if (!header) return null;
  const cuts = [];
  let end = 0;
  for (const range of header.split(",")) {
    const m = /^(\d+)-(\d+)$/.exec(range);
    if (!m) return null;
    const from = Number(m[1]);
    const to = Number(m[2]);
    if (from < end || to < from) return null;
    cuts.push([from, to]);
    end = to;
  }
  return cuts.length > 1 ? cuts : null;
}
function fail(id, error) {
  lists.delete(id);
  postMessage({ id: id, error: error });
}
// Sends the parts whose bytes are in, as far as the page let it go ahead.
function sendParts(id) {
  for (let list = lists.get(id); list && list.ahead > 0 && list.cuts[list.at][1] <= list.got; list = lists.get(id)) {
    const [from, to] = list.cuts[list.at++];
    const last = list.at === list.cuts.length;
    let text;
    try {
      text = utf8.decode(list.bytes.subarray(from, to));
    } catch (e) {
      fail(id, notJson);
      return;
    }
    if (last) lists.delete(id);
    list.ahead--;
    postMessage({ id: id, text: "[" + text + "]", last: last });
  }
}
// Takes the list's bytes in as they come, up to the end of its last part.
async function readList(id, response, cuts) {
  const list = { cuts: cuts, at: 0, ahead: 2, bytes: new Uint8Array(cuts[cuts.length - 1][1]), got: 0 };
  lists.set(id, list);
  const take = (chunk) => {
    const room = list.bytes.length - list.got;
    list.bytes.set(room < chunk.length ? chunk.subarray(0, room) : chunk, list.got);
    list.got += Math.min(room, chunk.length);
    sendParts(id);
  };
  if (!response.body) {
    take(new Uint8Array(await response.arrayBuffer()));
  } else {
    const body = response.body.getReader();
    for (;;) {
      const { done, value } = await body.read();
      if (done) break;
      if (lists.get(id) !== list) {
        body.cancel().catch(() => {});
        return;
      }
      take(value);
    }
  }
  // Shorter than its cuts say: the list is cut off.
  if (lists.get(id) === list && list.got < list.bytes.length) fail(id, notJson);
}
async function read(id, at) {
  let response;
  try {
    response = await fetch(at, { cache: "no-store" });
  } catch (e) {
    postMessage({ id: id, unreachable: true });
    return;
  }
  try {
    if (!response.ok) throw 0;
    const cuts = cutsOf(response.headers.get(__PARTS_HEADER__));
    if (cuts !== null) return await readList(id, response, cuts);
    const bytes = await response.arrayBuffer();
    let text;
    try {
      text = utf8.decode(bytes);
    } catch (e) {
      postMessage({ id: id, error: notJson });
      return;
    }
    postMessage({ id: id, text: text, last: true });
  } catch (e) {
    fail(id, notFetched);
  }
}
onmessage = (event) => {
  const message = event.data;
  const list = lists.get(message.id);
  if (message.drop) lists.delete(message.id);
  else if (!message.next) read(message.id, message.at);
  else if (list) {
    list.ahead++;
    sendParts(message.id);
  }
};
)JS";
  std::string script(kScript);
  const std::string marker = "__PARTS_HEADER__";
  script.replace(script.find(marker), marker.size(), literal(kAnswerPartsHeader));
  return script;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__TAVREL__&&window.__TAVREL__.__dispatch(" + literal(event) + "," +
         literal(payload_json) + ");";
}

}  // namespace shell::gtk
