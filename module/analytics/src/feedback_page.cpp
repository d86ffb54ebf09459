#include "feedback_page.h"

namespace analytics::feedback_window {

std::string_view page_template() {
  static constexpr std::string_view kPage = R"HTML(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>{{title}}</title>
<style>
:root {
  --bg: #f5f5f7; --surface: #ffffff; --text: #1d1d1f; --text-secondary: #6e6e73;
  --border: #d1d1d6; --primary: #007aff; --primary-text: #ffffff; --secondary-bg: #e5e5ea;
  --error-bg: #ffe5e9; --error-text: #c41e3a; --success-bg: #e5f5e8; --success-text: #1e8a3e;
  --star-empty: #d1d1d6; --star-full: #ffcc00; --remove-bg: rgba(0, 0, 0, 0.6); --remove-text: #ffffff;
}
body.dark {
  --bg: #1c1c1e; --surface: #2c2c2e; --text: #f2f2f7; --text-secondary: #8e8e93;
  --border: #3a3a3c; --primary: #0a84ff; --primary-text: #ffffff; --secondary-bg: #3a3a3c;
  --error-bg: #3b1a1f; --error-text: #ff453a; --success-bg: #1a2e1f; --success-text: #32d74b;
  --star-empty: #3a3a3c; --star-full: #ffd60a; --remove-bg: rgba(255, 255, 255, 0.7); --remove-text: #1c1c1e;
}
* { box-sizing: border-box; }
body { margin: 0; background: var(--bg); color: var(--text);
  font: 14px/1.4 system-ui, -apple-system, "Segoe UI", sans-serif; }
.container { max-width: 480px; margin: 0 auto; padding: 24px; }
h1 { font-size: 20px; margin: 0 0 16px; }
.field { margin-bottom: 16px; }
.field > label, .field > .label { display: block; font-weight: 600; margin-bottom: 6px; }
.required { color: var(--error-text); }
.types { display: grid; grid-template-columns: 1fr 1fr; gap: 8px; }
.type-option { display: flex; align-items: center; gap: 6px; padding: 8px; border: 1px solid var(--border);
  border-radius: 8px; background: var(--surface); cursor: pointer; }
.type-option:hover { border-color: var(--primary); }
.stars button { background: none; border: none; font-size: 24px; cursor: pointer; color: var(--star-empty); padding: 0 2px; }
.stars button.on { color: var(--star-full); }
input[type=email], textarea { width: 100%; padding: 8px; border: 1px solid var(--border); border-radius: 8px;
  background: var(--surface); color: var(--text); font: inherit; }
textarea { min-height: 120px; resize: vertical; }
.hint { color: var(--text-secondary); font-size: 12px; margin-top: 4px; }
.files { display: flex; align-items: center; gap: 8px; }
.file-button { display: inline-block; padding: 6px 12px; border: 1px solid var(--border); border-radius: 8px;
  background: var(--surface); cursor: pointer; }
.file-button:hover { border-color: var(--primary); }
#fileCount { color: var(--text-secondary); font-size: 12px; }
.previews { display: grid; grid-template-columns: repeat(4, 1fr); gap: 8px; margin-top: 8px; }
.preview { position: relative; aspect-ratio: 1 / 1; border-radius: 8px; overflow: hidden; border: 1px solid var(--border); }
.preview img { width: 100%; height: 100%; object-fit: cover; display: block; }
.preview .remove { position: absolute; top: 4px; right: 4px; width: 20px; height: 20px; border-radius: 50%;
  border: none; background: var(--remove-bg); color: var(--remove-text); cursor: pointer; line-height: 20px; padding: 0; }
.actions { display: flex; justify-content: flex-end; gap: 8px; margin-top: 8px; }
.actions button { padding: 8px 16px; border-radius: 8px; border: none; font: inherit; cursor: pointer; }
#cancelBtn { background: var(--secondary-bg); color: var(--text); }
#submitBtn { background: var(--primary); color: var(--primary-text); }
button:disabled { opacity: 0.6; cursor: default; }
#message { display: none; margin-top: 12px; padding: 8px 12px; border-radius: 8px; }
#message.error { display: block; background: var(--error-bg); color: var(--error-text); }
#message.success { display: block; background: var(--success-bg); color: var(--success-text); }
</style>
</head>
<body>
<div class="container">
  <h1 id="heading"></h1>
  <div class="field">
    <span class="label"><span id="typeLabel"></span> <span class="required">*</span></span>
    <div class="types" id="types">
      <label class="type-option"><input type="radio" name="type" value="bug"><span data-type="bug"></span></label>
      <label class="type-option"><input type="radio" name="type" value="suggestion"><span data-type="suggestion"></span></label>
      <label class="type-option"><input type="radio" name="type" value="complaint"><span data-type="complaint"></span></label>
      <label class="type-option"><input type="radio" name="type" value="other"><span data-type="other"></span></label>
    </div>
  </div>
  <div class="field">
    <span class="label" id="ratingLabel"></span>
    <div class="stars" id="stars">
      <button type="button" data-value="1">★</button><button type="button" data-value="2">★</button><button type="button" data-value="3">★</button><button type="button" data-value="4">★</button><button type="button" data-value="5">★</button>
    </div>
    <input type="hidden" id="rating" value="">
  </div>
  <div class="field">
    <label for="contact" id="contactLabel"></label>
    <input type="email" id="contact">
  </div>
  <div class="field">
    <label for="content" id="contentLabel"></label>
    <textarea id="content"></textarea>
    <div class="hint" id="contentHint"></div>
  </div>
  <div class="field">
    <span class="label" id="imagesLabel"></span>
    <div class="files">
      <label class="file-button"><span id="chooseFiles"></span>
        <input type="file" id="fileInput" multiple accept="image/jpeg,image/png,image/webp,image/gif" hidden></label>
      <span id="fileCount"></span>
    </div>
    <div class="hint" id="imagesHint"></div>
    <div class="previews" id="previews"></div>
  </div>
  <div class="actions">
    <button type="button" id="cancelBtn"></button>
    <button type="button" id="submitBtn"></button>
  </div>
  <div id="message"></div>
</div>
<script>window.__FEEDBACK_CONFIG__ = {{config}};</script>
<script>
(function () {
  "use strict";
  const config = window.__FEEDBACK_CONFIG__;
  if (!config) {
    document.body.innerHTML = '<p style="color:red">Failed to load feedback config. Check console.</p>';
    console.error("__FEEDBACK_CONFIG__ is missing");
    return;
  }
  const MAX_CONTENT = 5000;
  const MAX_IMAGES = 5;
  const MAX_IMAGE_BYTES = 5 * 1024 * 1024;
  const IMAGE_TYPES = ["image/jpeg", "image/png", "image/webp", "image/gif"];
  const LABEL = "feedback-window";
  const bridge = window.__TAVREL__;
  const $ = (id) => document.getElementById(id);

  document.body.classList.add(config.theme);
  $("heading").textContent = config.title;
  for (const key of ["typeLabel", "ratingLabel", "contactLabel", "contentLabel", "contentHint",
                     "imagesLabel", "imagesHint", "chooseFiles"]) {
    $(key).textContent = config[key];
  }
  $("contact").placeholder = config.contactPlaceholder;
  $("content").placeholder = config.contentPlaceholder;
  $("cancelBtn").textContent = config.cancel;
  $("submitBtn").textContent = config.submit;
  const types = config.types || {};
  for (const span of document.querySelectorAll("[data-type]")) {
    const value = span.getAttribute("data-type");
    span.textContent = types[value] !== undefined ? types[value] : value;
  }

  if (!bridge || typeof bridge.invoke !== "function") {
    document.body.innerHTML = '<p style="color:red">This page must be opened by the application: its command bridge is missing.</p>';
    console.error("the application's command bridge is missing");
    return;
  }

  const message = $("message");
  function show(text, kind) {
    message.textContent = text;
    message.className = kind;
  }
  function fill(text, placeholder, value) {
    return text.replace(placeholder, () => value);
  }

  const stars = Array.from(document.querySelectorAll("#stars button"));
  for (const star of stars) {
    star.addEventListener("click", () => {
      const n = Number(star.getAttribute("data-value"));
      $("rating").value = String(n);
      stars.forEach((s, i) => s.classList.toggle("on", i < n));
    });
  }

  let files = [];
  function redraw() {
    $("fileCount").textContent = files.length === 0 ? "" : files.length + (files.length === 1 ? " file" : " files");
    const previews = $("previews");
    previews.innerHTML = "";
    files.forEach((file, index) => {
      const cell = document.createElement("div");
      cell.className = "preview";
      const img = document.createElement("img");
      const url = URL.createObjectURL(file);
      img.onload = () => URL.revokeObjectURL(url);
      img.src = url;
      const remove = document.createElement("button");
      remove.type = "button";
      remove.className = "remove";
      remove.textContent = "×";
      remove.title = config.removeImage;
      remove.addEventListener("click", () => {
        files.splice(index, 1);
        redraw();
      });
      cell.appendChild(img);
      cell.appendChild(remove);
      previews.appendChild(cell);
    });
  }

  $("fileInput").addEventListener("change", (event) => {
    const skipped = [];
    for (const file of Array.from(event.target.files || [])) {
      if (!IMAGE_TYPES.includes(file.type)) {
        skipped.push(file.name);
      } else if (files.length < MAX_IMAGES) {
        files.push(file);
      } else {
        // Past the limit: the user hears of it the same way as of a file
        // that is no picture.
        skipped.push(file.name);
      }
    }
    if (skipped.length > 0) show(fill(config.errorImageType, "{name}", skipped.join(", ")), "error");
    event.target.value = "";
    redraw();
  });

  function closeWindow() {
    bridge.invoke("plugin:window|close", { label: LABEL }).catch(() => window.close());
  }

  function readBase64(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => {
        const text = String(reader.result);
        resolve(text.substring(text.indexOf(",") + 1));
      };
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(file);
    });
  }

  function check(type, content) {
    if (!type) return config.errorType;
    if (content.length === 0) return config.errorContent;
    if (content.length > MAX_CONTENT) return config.errorContentLength;
    if (files.length > MAX_IMAGES) return config.errorImageCount;
    const big = files.find((f) => f.size > MAX_IMAGE_BYTES);
    if (big) return fill(config.errorImageSize, "{name}", big.name);
    return null;
  }

  $("cancelBtn").addEventListener("click", closeWindow);
  $("submitBtn").addEventListener("click", async () => {
    const chosen = document.querySelector('input[name="type"]:checked');
    const type = chosen ? chosen.value : "";
    const content = $("content").value.trim();
    const problem = check(type, content);
    if (problem) {
      show(problem, "error");
      return;
    }
    const submit = $("submitBtn");
    submit.disabled = true;
    show(config.submitting, "success");
    try {
      const data = await Promise.all(files.map(readBase64));
      const images = files.map((f, i) => ({ name: f.name, contentType: f.type, data: data[i] }));
      const payload = { type: type, content: content };
      const contact = $("contact").value.trim();
      if (contact) payload.contact = contact;
      if ($("rating").value) payload.rating = parseInt($("rating").value, 10);
      payload.images = images;
      await bridge.invoke("plugin:orvaneanalytics|submit_feedback", { payload: payload });
      show(config.success, "success");
      setTimeout(closeWindow, 800);
    } catch (error) {
      const text = error && error.message !== undefined ? error.message : String(error);
      show(fill(config.errorSubmit, "{message}", text), "error");
      submit.disabled = false;
    }
  });
})();
</script>
</body>
</html>
)HTML";
  return kPage;
}

}  // namespace analytics::feedback_window
