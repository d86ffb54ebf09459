import { describe, expect, it } from "vitest";
import { readmeHtml } from "./readme";

const parsed = (markdown: string) => {
  const root = document.createElement("div");
  root.innerHTML = readmeHtml(markdown);
  return root;
};

describe("a read-me rendered", () => {
  it("writes Markdown as its elements", () => {
    const root = parsed("# Word count\n\nCounts **words** in `text`.\n\n- one\n- two\n\n```js\nlet a = 1 < 2;\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n> said");
    expect(root.querySelector("h1")!.textContent).toBe("Word count");
    expect(root.querySelector("strong")!.textContent).toBe("words");
    expect(root.querySelector("p code")!.textContent).toBe("text");
    expect([...root.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["one", "two"]);
    expect(root.querySelector("pre code")!.textContent).toBe("let a = 1 < 2;\n");
    expect(root.querySelectorAll("td").length).toBe(2);
    expect(root.querySelector("blockquote")!.textContent!.trim()).toBe("said");
  });

  it.each([
    ["an element with a handler", "<img src=x onerror=alert(1)>"],
    ["a script", "<script>alert(1)</script>"],
    ["a frame", '<iframe src="https://example.test/"></iframe>'],
    ["a style", "<style>body { display: none }</style>"],
  ])("takes raw HTML as text: %s", (_, html) => {
    const root = parsed(`Before\n\n${html}\n\nafter`);
    expect(root.querySelector("img, script, iframe, style")).toBeNull();
    expect(root.textContent).toContain(html);
  });

  it("keeps web links and images, and no other addresses", () => {
    const root = parsed(
      "[site](https://example.test/a) [mail](mailto:a@example.test) [run](javascript:alert(1)) [data](data:text/html,x) " +
        "![logo](https://example.test/logo.png) ![raw](data:image/svg+xml;base64,PHN2Zz4=)",
    );
    const links = [...root.querySelectorAll("a")];
    expect(links.map((a) => a.getAttribute("href"))).toEqual(["https://example.test/a", "mailto:a@example.test"]);
    expect(links.every((a) => a.getAttribute("rel") === "noopener noreferrer")).toBe(true);
    expect(root.textContent).toContain("[run](javascript:alert(1))");
    expect([...root.querySelectorAll("img")].map((i) => i.getAttribute("src"))).toEqual(["https://example.test/logo.png"]);
  });

  it("is empty for an empty read-me", () => {
    expect(readmeHtml("")).toBe("");
  });
});
