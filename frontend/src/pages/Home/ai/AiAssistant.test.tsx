import { describe, expect, it } from "vitest";
import { fireEvent } from "@testing-library/react";
import { watchPages } from "../../../test/pageHarness";
import { renderPart, until } from "../../../test/homeHarness";
import { AiAssistantButton } from "./AiAssistant";

const rejections = watchPages();

describe("AI assistant dialog", () => {
  it("shows its not-available state while the AI back end is not bound", async () => {
    const bridge = await renderPart(<AiAssistantButton />);
    expect(bridge.count("get_ai_conversations")).toBe(0);
    fireEvent.click(document.querySelector('[data-bar="ai"]')!);
    await until(() => expect(document.querySelector('.tvl-ai-assistant [data-state="not-available"]')).not.toBeNull());
    expect(rejections).toEqual([]);
  });

  it("lists the conversations once the back end answers", async () => {
    await renderPart(<AiAssistantButton />, { get_ai_conversations: () => [{ id: "c1", title: "Regex help" }, { id: "c2" }] });
    fireEvent.click(document.querySelector('[data-bar="ai"]')!);
    await until(() => expect(document.querySelector(".tvl-ai-assistant")?.textContent).toContain("Regex help"));
    expect(document.querySelector(".tvl-ai-assistant")?.textContent).toContain("Untitled conversation");
  });
});
