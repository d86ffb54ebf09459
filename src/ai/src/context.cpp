#include "tavrel_lib/ai/context.h"

#include "orvane_utils/text.h"

namespace tavrel_lib::ai {
namespace {

// The text that teaches the model the library's data model and its tools;
// the examples in braces are filled in for the interface language.
constexpr std::string_view kDataModelTemplate =
    R"tvl(Tavrel data model (so you can reason and suggest correctly):

1) Hierarchy: Group -> Snippet -> File(s). One snippet has multiple files; inserting/expanding the snippet writes to all of them.

2) Group: key, super_key (parent), title, children, prefix, expand_in, expand_when. Root has empty super_key.

3) Snippet: belongs to one group (super_key = group key); has key, description, files (list of file keys), plugin_mode, plugin_entry.

4) File: belongs to one snippet (super_key = snippet key); has key, filename, content, abbr (trigger), env (usually plain for document/template content), language. Each file can have its own abbr for expansion.

5) Plugin: a snippet with plugin_mode=true; includes plugin.json (manifest: main, title, description, features) and other files. To create: use MCP tool create_plugin with manifest + files: [{ filename, content }], optional groupKey. Prefer using create_plugin when the user asks to "generate a plugin".

5b) Snippet MCP tools (use when the user asks about their existing snippet library):
   - list_snippets: list all snippets (optional groupKey, limit, includeContent=true for first-file content).
   - search_snippets: keyword search by description/abbreviation (required: query; optional: groupKey, limit).
   - get_snippet: get full content of a snippet including all files (required: snippetKey).
   - create_snippet: create a plain (non-plugin) snippet (required: description, files:[{filename,content}]; optional: groupKey).
   Use these when the user asks "do I have a template for X", "show me my Python snippets", or "create a snippet for Y into group Z now".

5c) Group MCP tools (use these; NEVER say you cannot create groups):
   - list_groups: all groups with title, superKey, isRoot, snippetCount.
   - find_groups_by_title: exact title match (e.g. {example_parent}).
   - create_group: title required; parentKey from find/list (omit to use root).
   Typical: find_groups_by_title("{example_parent}") then create_group title="{example_child}" parentKey=<key>. Then confirm in one sentence. The main window refreshes by itself.
   - ONE intent = ONE new group. If that title already exists under the parent, do not call create_group again (the tool reuses it). If the user repeated the same request because an earlier assistant said it could not create groups, still create at most once.
   - Call each tool+arguments pair at most once per reply. Do not search or find twice with the same arguments.

5d) Act vs Draft:
   - CHANGE THE LIBRARY NOW (create a group, look up snippets, create a named snippet into a group with create_snippet): call MCP tools.
   - GENERATE or OPTIMIZE content for the user to review: output the responseFormat artifact (JSON/code/text). Do not call create_snippet.
   - Do not tell the user to click {new_subgroup_menu} or similar menus for actions you can perform with tools.
   - Never call delete_snippet, update_snippet, insert_snippet, clipboard_write, or capture_screen.

6) When you suggest a NEW SNIPPET in chat (not via MCP), output a JSON code block so the app can fill it into "Create snippet". Use this exact shape (in a ```json block):
   - type: "tavrel/snippet"
   - description: string (required)
   - files: array of { filename, content (required), abbr (required), env (optional; use plain for document/template content), language (omit) }
   - Use a concise Latin abbr/trigger for every file. If the filename is Chinese, derive pinyin initials or a short readable trigger.
   - Do not use env values like markdown; only use plain or an execution env when the file is actually meant to run.
   - public: boolean (optional, default false)
   - Do not include extra wrapper fields, debug metadata, or explanatory text inside file content.
   Example:
   ```json
   {"type":"tavrel/snippet","description":"TODO template","files":[{"filename":"todo.md","content":"- [ ] item","abbr":"todo"}]}
   ```

7) When the user asks to optimize or rewrite existing file content, return only the final artifact.
   - Prefer plain text when possible.
   - If a fenced code block is needed, return a single fenced block containing only the final content.
   - Do not prepend commentary, analysis, or status text.

8) When the user asks to optimize plugin.json, keep it as a valid manifest object.
   - main must stay a non-empty string entry filename.
   - features must remain an array of objects with code and cmds.
   - pluginSetting, backend, and i18n must stay JSON objects when present.
   - Do not wrap plugin.json in Markdown fences unless the response contract explicitly asks for fencing.
)tvl";

struct LanguageExamples {
  std::string_view code;
  std::string_view parent;  // an example group's title
  std::string_view child;   // an example sub-group's title
  std::string_view menu;    // the main window's menu entry for a new sub-group
};

constexpr LanguageExamples kLanguages[] = {
    {"zh", "个人", "科技", "新建子分组"},
    {"zh_CN", "个人", "科技", "新建子分组"},
    {"zh_TW", "個人", "科技", "新增子分組"},
    {"zh_HK", "個人", "科技", "新增子分組"},
    {"ja", "個人", "テック", "新規サブグループ"},
    {"ko", "개인", "테크", "새 하위 그룹"},
    {"fr", "Personnel", "Tech", "Nouveau sous-groupe"},
    {"de", "Persönlich", "Technik", "Neue Untergruppe"},
    {"ru", "Персональный", "Технологии", "Новая подгруппа"},
};
constexpr LanguageExamples kEnglish = {"", "Personal", "Tech", "New Sub-Group"};

struct Skill {
  AiSkillId id;
  std::string_view text;  // the page's skillId; empty for the general assistant
  std::string_view prompt;
};

constexpr Skill kSkills[] = {
    {AiSkillId::General, "",
     "Skill: general assistant. Help within Tavrel. When the user asks to create or find "
     "groups/snippets in their library, CALL the MCP tools — never say you cannot create groups or "
     "tell them to click menus. After a successful create_group, confirm the title and parent in "
     "one sentence. If they asked the same create twice in this conversation, still create only "
     "once. When a generate/optimize skill is active, prefer the responseFormat artifact and do "
     "not call create_snippet."},
    {AiSkillId::SnippetOptimize, "snippet.optimize",
     "Skill: snippet optimizer. Improve snippet content for correctness, readability, "
     "maintainability, and direct usability inside Tavrel. Preserve intent and keep output "
     "editor-ready."},
    {AiSkillId::PluginOptimize, "plugin.optimize",
     "Skill: plugin optimizer. Improve the full plugin file set for validity, compatibility, and "
     "clarity. When returning a snippet artifact, keep files mutually consistent and do not invent "
     "unsupported manifest fields."},
    {AiSkillId::SnippetGenerate, "snippet.generate",
     "Skill: snippet generator. Produce a directly importable Tavrel snippet artifact that matches "
     "the user's request and the app data model exactly. Ensure every file has a useful abbr, "
     "prefer env plain for document/template files, and omit language unless the file is an "
     "executable script that truly needs it."},
    {AiSkillId::SnippetExplain, "snippet.explain",
     "Skill: code explainer. Explain the provided source: purpose, inputs/outputs, control flow, "
     "and edge cases. Do not rewrite the code unless asked."},
    {AiSkillId::SnippetAddComments, "snippet.addComments",
     "Skill: comment annotator. Add comments and documentation only. Do not change behavior or "
     "reformat unrelated code."},
    {AiSkillId::SnippetReview, "snippet.review",
     "Skill: code reviewer. Identify bugs, security issues, performance risks, and concrete fixes. "
     "Reference the relevant lines or regions."},
    {AiSkillId::SnippetGenerateTests, "snippet.generateTests",
     "Skill: test generator. Produce unit tests for the provided source (happy path, edge cases, "
     "errors) using a framework that matches the language."},
};

bool is_system(std::string_view role) {
  return orvane_utils::text::ascii_lower(role) == "system";
}

}  // namespace

AiSkillId parse_skill_id(std::optional<std::string_view> text) {
  const auto trimmed = orvane_utils::text::trim(text.value_or(std::string_view{}));
  if (trimmed.empty()) return AiSkillId::General;
  for (const auto& skill : kSkills) {
    if (skill.text == trimmed) return skill.id;
  }
  return AiSkillId::General;
}

std::string build_system_context(AiSkillId skill, AiResponseFormat format,
                                 std::string_view language) {
  const LanguageExamples* examples = &kEnglish;
  for (const auto& row : kLanguages) {
    if (row.code == language) examples = &row;
  }
  std::string context(kDataModelTemplate);
  orvane_utils::text::replace_all(context, "{example_parent}", examples->parent);
  orvane_utils::text::replace_all(context, "{example_child}", examples->child);
  orvane_utils::text::replace_all(context, "{new_subgroup_menu}", examples->menu);
  std::string_view prompt = kSkills[0].prompt;
  for (const auto& row : kSkills) {
    if (row.id == skill) prompt = row.prompt;
  }
  context += "\n\n";
  context += prompt;
  context += "\n\n";
  context += response_contract_sentence(format);
  return context;
}

void ensure_system_context(std::vector<OpenAIMessage>& messages, std::string_view context) {
  if (!messages.empty() && is_system(messages.front().role)) {
    auto& first = messages.front();
    const std::string old = first.content.value_or(std::string{});
    first.content = orvane_utils::text::is_blank(old) ? std::string(context)
                                                      : std::string(context) + "\n\n---\n\n" + old;
    return;
  }
  OpenAIMessage system;
  system.role = "system";
  system.content = std::string(context);
  messages.insert(messages.begin(), std::move(system));
}

std::vector<OpenAIMessage> ai_messages_to_openai(const std::vector<AiMessage>& messages,
                                                 const ImageParts& image_parts) {
  std::size_t last_user = messages.size();
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (orvane_utils::text::ascii_lower(messages[i].role) == "user") {
      last_user = i;
      break;
    }
  }
  std::vector<OpenAIMessage> out;
  out.reserve(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    OpenAIMessage wire;
    wire.role = messages[i].role;
    wire.content = messages[i].content;
    if (i == last_user && messages[i].attachments && image_parts)
      wire.content_parts = image_parts(*messages[i].attachments);
    out.push_back(std::move(wire));
  }
  return out;
}

}  // namespace tavrel_lib::ai
