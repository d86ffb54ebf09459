import { describe, expect, it } from "vitest";
import { fireEvent, screen } from "@testing-library/react";
import { watchPages } from "../../../test/pageHarness";
import { renderPart, until } from "../../../test/homeHarness";
import { StatsButton } from "./Statistics";
import { parseGoal, type UsageStats } from "./StatsPanel";

const rejections = watchPages();

const stats: UsageStats = {
  total_expansions: 120,
  total_chars_saved: 4500,
  today_expansions: 5,
  week_expansions: 30,
  month_expansions: 90,
  streak: 3,
  last_used: "2026-12-18T09:00:00Z",
  top_snippets: [{ abbr: "sig", count: 40 }],
  daily_trend: [{ date: "2026-12-18", count: 5, chars_saved: 200 }],
  achievements: [{ id: "first", name: "First", description: "One expansion", unlocked: true, unlocked_at: null, icon: "" }],
};

const open = () => fireEvent.click(document.querySelector('[data-bar="stats"]')!);

describe("usage statistics", () => {
  it.each([
    ["30", 30],
    [" 7 ", 7],
    ["0", null],
    ["-3", null],
    ["2.5", null],
    ["", null],
    ["100001", null],
  ])("reads the goal %j as %s", (text, goal) => {
    expect(parseGoal(text)).toBe(goal);
  });

  it("loads only when opened, and shows its not-available state when nothing is bound", async () => {
    const bridge = await renderPart(<StatsButton />);
    expect(bridge.count("get_usage_stats")).toBe(0);
    open();
    await until(() => expect(document.querySelector('.tvl-stats [data-state="not-available"]')).not.toBeNull());
    expect(bridge.count("get_usage_stats")).toBe(1);
    expect(rejections).toEqual([]);
  });

  it("shows the figures against the daily goal and saves a new goal", async () => {
    const bridge = await renderPart(<StatsButton />, {
      get_config: () => ({ dailyGoal: 10 }),
      get_usage_stats: () => stats,
      set_daily_goal: () => null,
    });
    open();
    await until(() => expect(screen.getByText("5 of 10 expansions today")).toBeTruthy());
    expect(document.querySelector('[data-stat="streak"] dd')?.textContent).toBe("3");
    const input = screen.getByRole("textbox", { name: "Daily goal" });

    fireEvent.change(input, { target: { value: "abc" } });
    fireEvent.click(screen.getByRole("button", { name: "Save goal" }));
    await until(() => expect(screen.getByRole("alert").textContent).toContain("whole number"));
    expect(bridge.count("set_daily_goal")).toBe(0);

    fireEvent.change(input, { target: { value: "30" } });
    fireEvent.click(screen.getByRole("button", { name: "Save goal" }));
    await until(() => expect(bridge.count("set_daily_goal")).toBe(1));
    expect(bridge.calls.find((c) => c.cmd === "set_daily_goal")?.args).toEqual({ goal: 30 });
  });

  it("resets only on the second click", async () => {
    const bridge = await renderPart(<StatsButton />, { get_usage_stats: () => stats, reset_usage_stats: () => null });
    open();
    await until(() => expect(document.querySelector('[data-stats="reset"]')).not.toBeNull());
    fireEvent.click(document.querySelector('[data-stats="reset"]')!);
    expect(bridge.count("reset_usage_stats")).toBe(0);
    fireEvent.click(document.querySelector('[data-stats="reset"]')!);
    await until(() => expect(bridge.count("reset_usage_stats")).toBe(1));
    await until(() => expect(bridge.count("get_usage_stats")).toBe(2));
  });
});
