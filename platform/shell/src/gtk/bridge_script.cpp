#include "bridge_script.h"

#include <nlohmann/json.hpp>

namespace shell::gtk {
namespace {

// A JavaScript string literal of `text`; bytes that are not UTF-8 are replaced.
std::string literal(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string bridge_script(const std::string& token, const std::string& label, const std::string& page_timeline) {
  static constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  if (window.__TAVREL__) return;
  const token = __TOKEN__;
  const label = __LABEL__;
  const pageTimeline = __PAGE_TIMELINE__;
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tavrel;
  const listeners = new Map();
  // Taken before the page's own scripts run.
  const fetchAnswer = window.fetch.bind(window);
  const utf8 = new TextDecoder("utf-8", { fatal: true });
  function parse(text) {
    try { return JSON.parse(text); } catch (e) { throw "the command answered invalid JSON"; }
  }
  // A large answer is held by the shell for this page to fetch once.
  function fetchHeld(at) {
    return fetchAnswer(at, { cache: "no-store" })
      .then((response) => response.ok ? response.arrayBuffer() : Promise.reject(),
            () => Promise.reject())
      .then((bytes) => {
              let text;
              try { text = utf8.decode(bytes); } catch (e) { throw "the command answered invalid JSON"; }
              return parse(text);
            },
            () => { throw "the answer could not be fetched"; });
  }
  function invoke(cmd, args) {
    if (!port) return Promise.reject("the back end is not reachable from this page");
    // The answer comes as its JSON text and is parsed here, in the page.
    return port.postMessage({ token: token, cmd: String(cmd), args: args === undefined ? {} : args })
      .then((answer) => {
              if (answer !== null && typeof answer === "object" && typeof answer.answerAt === "string") {
                return fetchHeld(answer.answerAt);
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
      label: label,
      ...(pageTimeline === null ? {} : { pageTimeline: pageTimeline }),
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
  const std::string timeline_marker = "__PAGE_TIMELINE__";
  script.replace(script.find(timeline_marker), timeline_marker.size(),
                 page_timeline.empty() ? std::string("null") : literal(page_timeline));
  return script;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__TAVREL__&&window.__TAVREL__.__dispatch(" + literal(event) + "," +
         literal(payload_json) + ");";
}

}  // namespace shell::gtk
