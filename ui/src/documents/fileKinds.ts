// Which reader a file goes to, decided from its name and MIME type.

export type DocumentKind =
  | "pdf"
  | "docx"
  | "pptx"
  | "legacy-doc"
  | "legacy-ppt"
  | "spreadsheet"
  | "html"
  | "image"
  | "text"
  | "unsupported";

/** Extensions read as plain text (code, data, markup, subtitles, RTF). */
export const TEXT_EXTENSIONS: ReadonlySet<string> = new Set([
  "txt", "text", "md", "markdown", "mdx", "rst", "csv", "tsv", "json", "jsonl", "ndjson", "xml",
  "yaml", "yml", "toml", "ini", "cfg", "conf", "env", "log", "srt", "vtt", "tex", "bib", "sql",
  "graphql", "gql", "proto", "js", "mjs", "cjs", "jsx", "ts", "tsx", "py", "pyi", "ipynb", "java",
  "kt", "kts", "scala", "groovy", "gradle", "swift", "m", "mm", "go", "rs", "c", "h", "cc", "cpp",
  "cxx", "hpp", "hh", "cs", "fs", "vb", "rb", "php", "pl", "pm", "lua", "r", "jl", "dart", "ex",
  "exs", "erl", "hs", "elm", "clj", "cljs", "ml", "nim", "zig", "sh", "bash", "zsh", "fish", "ps1",
  "psm1", "bat", "cmd", "vue", "svelte", "astro", "css", "scss", "sass", "less", "styl",
  "dockerfile", "makefile", "mk", "cmake", "tf", "hcl", "nix", "sol", "asm", "s", "v", "sv", "vhd",
  "properties", "gitignore", "editorconfig", "lock", "rtf",
]);

const SPREADSHEET_EXTENSIONS = new Set(["xls", "xlsx", "xlsm", "ods", "numbers"]);
const HTML_EXTENSIONS = new Set(["html", "htm", "xhtml"]);
const IMAGE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "gif", "webp", "heic", "bmp", "tiff", "svg"]);
const TEXT_TYPE_PARTS = ["json", "xml", "yaml", "javascript", "typescript", "x-sh", "x-python", "csv"];
const WHOLE_NAME_EXTENSIONS = new Set(["dockerfile", "makefile"]);

/** The lower-cased extension of the last path component ("" without a dot). */
export function fileExtension(name: string): string {
  const base = name.slice(Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\")) + 1).toLowerCase();
  if (WHOLE_NAME_EXTENSIONS.has(base)) return base;
  const dot = base.lastIndexOf(".");
  return dot < 0 ? "" : base.slice(dot + 1);
}

/** The document kind; the first matching rule wins. */
export function documentKind(name: string, mime: string): DocumentKind {
  const ext = fileExtension(name);
  const type = mime.trim().toLowerCase();
  if (ext === "pdf" || type === "application/pdf") return "pdf";
  if (ext === "docx" || type === "application/vnd.openxmlformats-officedocument.wordprocessingml.document") {
    return "docx";
  }
  if (ext === "pptx" || type === "application/vnd.openxmlformats-officedocument.presentationml.presentation") {
    return "pptx";
  }
  if (ext === "doc" || type === "application/msword") return "legacy-doc";
  if (ext === "ppt" || type === "application/vnd.ms-powerpoint") return "legacy-ppt";
  if (SPREADSHEET_EXTENSIONS.has(ext) || type.includes("spreadsheet") || type === "application/vnd.ms-excel") {
    return "spreadsheet";
  }
  if (HTML_EXTENSIONS.has(ext) || type === "text/html") return "html";
  if (type.startsWith("image/") || IMAGE_EXTENSIONS.has(ext)) return "image";
  if (TEXT_EXTENSIONS.has(ext) || type.startsWith("text/") || TEXT_TYPE_PARTS.some((part) => type.includes(part))) {
    return "text";
  }
  return "unsupported";
}
