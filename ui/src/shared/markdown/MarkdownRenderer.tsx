// The Markdown renderer proper (Streamdown), loaded on first use by `Markdown`.
import { memo, Suspense, useEffect, useLayoutEffect, useMemo, useRef, useSyncExternalStore, type ComponentProps, type MouseEvent, type ReactNode } from "react";
import {
  defaultRehypePlugins,
  Streamdown,
  type Components,
  type ExtraProps,
  type PluginConfig,
  type ThemeInput,
} from "streamdown/core";
import "streamdown/styles.css";
import { openExternalLink, isOpenableLink } from "../links";
import { useNearView } from "../nearView";
import { splitBlocks, type BlockSplit } from "./blocks";
import { CODE_THEMES } from "./codeThemes";
import { plainParagraphs } from "./plainText";
import { loadedPlugins, pluginsNeeded, releasePlugins, requirePlugins, subscribePlugins } from "./plugins";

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
const NO_LINK_SAFETY = { enabled: false };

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
const THEMES: [ThemeInput, ThemeInput] = [...CODE_THEMES];
// Every block is one top-level block already: Streamdown does not cut it again (it would in
// either mode, and the cut is the costly part of a render in WebKit).
const ONE_BLOCK = (text: string) => [text];

interface BlockProps {
  text: string;
  /** The last block while the answer streams: its Markdown is completed and its new words animate in. */
  open: boolean;
  plugins: PluginConfig;
}

/** The parts of the open block: code is highlighted and diagrams drawn once their block is closed. */
function openPlugins(plugins: PluginConfig): PluginConfig {
  if (!plugins.code && !plugins.mermaid) return plugins;
  const { code: _code, mermaid: _mermaid, ...rest } = plugins;
  return rest;
}

function Paragraphs({ text }: { text: string }) {
  return plainParagraphs(text).map((paragraph, index) => (
    <p key={index} dir="auto">
      {paragraph}
    </p>
  ));
}

/** Blocks out of reach of the view: their words as plain paragraphs, in one element. */
const PendingBlocks = memo(
  function PendingBlocks({ blocks }: { blocks: string[] }) {
    return (
      <div className="md-pending" dir="auto">
        {blocks.map((text) => plainParagraphs(text).join("\n\n")).join("\n\n")}
      </div>
    );
  },
  (a, b) => a.blocks.length === b.blocks.length && a.blocks.every((text, index) => text === b.blocks[index]),
);

// A block waiting for a part of the renderer (a code block's or a diagram's) shows as plain
// paragraphs meanwhile; the rest of the answer stays as it is.
const Block = memo(function Block({ text, open, plugins }: BlockProps) {
  return (
    <div className="md-block" data-md-block={open ? "open" : ""}>
      <Suspense fallback={<div className="md-plain"><Paragraphs text={text} /></div>}>
      {open ? (
        <Streamdown
          mode="streaming"
          isAnimating
          animated
          parseIncompleteMarkdown
          parseMarkdownIntoBlocksFn={ONE_BLOCK}
          controls={false}
          linkSafety={NO_LINK_SAFETY}
          lineNumbers={false}
          tableMaxHeight="none"
          shikiTheme={THEMES}
          plugins={openPlugins(plugins)}
          components={COMPONENTS}
          rehypePlugins={REHYPE_PLUGINS}
        >
          {text}
        </Streamdown>
      ) : (
        <Streamdown
          mode="static"
          parseMarkdownIntoBlocksFn={ONE_BLOCK}
          controls={false}
          linkSafety={NO_LINK_SAFETY}
          lineNumbers={false}
          tableMaxHeight="none"
          shikiTheme={THEMES}
          plugins={plugins}
          components={COMPONENTS}
          rehypePlugins={REHYPE_PLUGINS}
        >
          {text}
        </Streamdown>
      )}
      </Suspense>
    </div>
  );
});

// The highlighter remembers the last code it was given, to continue from it; once no answer is
// on the page (its chat was left) it is made to forget it, so the page does not keep the last
// answer of a closed chat.
let mounted = 0;
let releaseTimer: ReturnType<typeof setTimeout> | undefined;

function releaseWhenNoneLeft(): void {
  clearTimeout(releaseTimer);
  releaseTimer = setTimeout(() => {
    if (mounted > 0) return;
    releasePlugins();
  }, 0);
}

function useRendererCount(): void {
  useEffect(() => {
    mounted += 1;
    return () => {
      mounted -= 1;
      if (mounted === 0) releaseWhenNoneLeft();
    };
  }, []);
}

export interface MarkdownRendererProps {
  source: string;
  isStreaming: boolean;
  /** Called once the blocks of a new text are in the page. */
  onRendered?: () => void;
}

/**
 * The answer cut into its top-level blocks (paragraphs, lists, tables, code blocks …), each
 * rendered on its own: while an answer streams only its last block and the blocks that are new
 * render, and only near the view; blocks out of reach wait as plain text.
 */
export function MarkdownRenderer({ source, isStreaming, onRendered }: MarkdownRendererProps) {
  useRendererCount();
  const plugins = useSyncExternalStore(subscribePlugins, loadedPlugins, loadedPlugins);
  const needed = pluginsNeeded(source).filter((name) => !plugins[name]);
  const neededKey = needed.join(",");
  useEffect(() => {
    if (neededKey) void requirePlugins(neededKey.split(",") as typeof needed);
    // The key holds the list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [neededKey]);

  useLayoutEffect(() => onRendered?.(), [source, onRendered]);
  const split = useRef<BlockSplit | null>(null);
  const blocks = useMemo(() => (split.current = splitBlocks(source, split.current)).blocks, [source]);
  const groups: ReactNode[] = [];
  for (let start = 0; start < blocks.length; start += GROUP) {
    groups.push(
      <BlockGroup
        key={start}
        start={start}
        blocks={blocks.slice(start, start + GROUP)}
        total={blocks.length}
        isStreaming={isStreaming}
        plugins={plugins}
      />,
    );
  }
  // The length of the text on the page, for whoever waits for an answer to stand complete.
  return (
    <div className="md-blocks" data-md-chars={source.length}>
      {groups}
    </div>
  );
}

/**
 * Blocks go to React and to the view in groups: a long answer's closed groups are passed over
 * whole, and a group renders only near the view (the first one and the last one at once).
 */
const GROUP = 32;

interface GroupProps {
  start: number;
  blocks: string[];
  total: number;
  isStreaming: boolean;
  plugins: PluginConfig;
}

const BlockGroup = memo(
  function BlockGroup({ start, blocks, total, isStreaming, plugins }: GroupProps) {
    const last = total - 1;
    const view = useNearView<HTMLDivElement>(start === 0 || start + blocks.length >= total);
    let body: ReactNode;
    if (view.near)
      body = blocks.map((text, offset) => (
        <Block key={offset} text={text} open={isStreaming && start + offset === last} plugins={plugins} />
      ));
    else if (view.height !== null) body = <div className="md-pending" style={{ height: view.height }} />;
    else body = <PendingBlocks blocks={blocks} />;
    // A group of plain stand-ins is laid out only when it comes into view; until then it counts
    // with a height guessed from its length.
    const unseen = !view.near && view.height === null;
    const guess = unseen ? blocks.reduce((sum, text) => sum + Math.ceil(text.length / 100) + 1, 0) : 0;
    return (
      <div
        ref={view.ref}
        className="md-group"
        data-md-unseen={unseen ? "" : undefined}
        style={unseen ? { containIntrinsicSize: `auto ${guess * 1.6}em` } : undefined}
      >
        {body}
      </div>
    );
  },
  // A group whose blocks are the same is the same, unless it holds the open block.
  (a, b) => {
    if (a.plugins !== b.plugins || a.blocks.length !== b.blocks.length) return false;
    if (!a.blocks.every((text, index) => text === b.blocks[index])) return false;
    const holdsLast = (props: GroupProps) => props.start + props.blocks.length >= props.total;
    return !holdsLast(a) && !holdsLast(b) ? true : a.total === b.total && a.isStreaming === b.isStreaming;
  },
);

export default MarkdownRenderer;
