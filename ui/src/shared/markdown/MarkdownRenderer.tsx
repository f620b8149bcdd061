// The Markdown renderer proper (Streamdown), loaded on first use by `Markdown`.
import { useEffect, useSyncExternalStore, type ComponentProps, type MouseEvent } from "react";
import { defaultRehypePlugins, Streamdown, type Components, type ExtraProps } from "streamdown/core";
import "streamdown/styles.css";
import { openExternalLink, isOpenableLink } from "../links";
import { CODE_THEMES } from "./codeThemes";
import { loadedPlugins, pluginsNeeded, requirePlugins, subscribePlugins } from "./plugins";

type LinkProps = ComponentProps<"a"> & ExtraProps;
type ImageProps = ComponentProps<"img"> & ExtraProps;

/** Answer links open outside the app, and only web, mail and phone addresses at all. */
function AnswerLink({ href, children, title }: LinkProps) {
  if (typeof href !== "string" || !isOpenableLink(href)) {
    return (
      <span className="md-link md-link-refused" data-md-link-refused="">
        {children}
      </span>
    );
  }
  const open = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    void openExternalLink(href);
  };
  return (
    <a className="md-link" href={href} title={title} target="_blank" rel="noopener noreferrer" onClick={open}>
      {children}
    </a>
  );
}

/**
 * Pictures in an answer would be fetched from wherever the model pointed them; only pictures
 * carried inside the answer are shown, others become a link to their address.
 */
function AnswerImage({ src, alt }: ImageProps) {
  if (typeof src === "string" && /^data:image\/(png|jpeg|gif|webp);/i.test(src)) {
    return <img className="md-image" src={src} alt={alt ?? ""} />;
  }
  const label = alt?.trim() || (typeof src === "string" ? src : "");
  return typeof src === "string" ? <AnswerLink href={src}>{label}</AnswerLink> : <>{label}</>;
}

const COMPONENTS: Components = { a: AnswerLink, img: AnswerImage };

/** Blocks of text whose direction follows their own first strong letter (Arabic, Hebrew, …). */
const TEXT_BLOCKS = new Set(["p", "li", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "td", "th", "dt", "dd"]);

interface HastNode {
  type: string;
  tagName?: string;
  properties?: Record<string, unknown>;
  children?: HastNode[];
}

function markTextDirection(node: HastNode): void {
  if (node.type === "element" && node.tagName && TEXT_BLOCKS.has(node.tagName)) {
    node.properties = { ...node.properties, dir: "auto" };
  }
  for (const child of node.children ?? []) markTextDirection(child);
}

/** A rehype step that gives every text block `dir="auto"`. */
const textDirection = () => (tree: HastNode) => markTextDirection(tree);

// Sanitising keeps only safe elements, attributes and link protocols; links and pictures are
// then judged by the components above, which show a refused link as its plain text. Text
// blocks get their direction after sanitising.
const REHYPE_PLUGINS = [defaultRehypePlugins.sanitize, defaultRehypePlugins.undoubleClobberPrefix, textDirection].filter(Boolean);

export interface MarkdownRendererProps {
  source: string;
  isStreaming: boolean;
}

export function MarkdownRenderer({ source, isStreaming }: MarkdownRendererProps) {
  const plugins = useSyncExternalStore(subscribePlugins, loadedPlugins, loadedPlugins);
  const needed = pluginsNeeded(source).filter((name) => !plugins[name]);
  const neededKey = needed.join(",");
  useEffect(() => {
    if (neededKey) void requirePlugins(neededKey.split(",") as typeof needed);
    // The key holds the list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [neededKey]);

  return (
    <Streamdown
      mode={isStreaming ? "streaming" : "static"}
      isAnimating={isStreaming}
      animated={isStreaming}
      parseIncompleteMarkdown={isStreaming}
      controls={false}
      linkSafety={{ enabled: false }}
      lineNumbers={false}
      tableMaxHeight="none"
      shikiTheme={[...CODE_THEMES]}
      plugins={plugins}
      components={COMPONENTS}
      rehypePlugins={REHYPE_PLUGINS}
    >
      {source}
    </Streamdown>
  );
}

export default MarkdownRenderer;
