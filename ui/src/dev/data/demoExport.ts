import type { Conversation, Message } from "../../db/conversations";
import type { KnowledgeFile } from "../../db/files";
import type { TranscriptSegment } from "../../db/meetings";
import type { ExportConversation, ExportData, ExportMeeting } from "../../db/transfer";
import { demoId } from "../../core/demo";

// The demo library an empty simulator database is filled with: an export document ("lumeray-
// export" v1) whose times are all relative to the moment it is built.

export { demoId };

export const DEMO_CV_FILE_ID = demoId(300);
export const DEMO_ONE_PAGER_FILE_ID = demoId(301);

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;
const MESSAGE_STEP_MS = 40_000;

// ---- files ---------------------------------------------------------------------------------

const CV_TEXT = `Lena Hoffmann
Senior Frontend Engineer · Berlin · lena.hoffmann@example.com

Profile
Frontend engineer with eight years of experience building web applications with React and
TypeScript. Focus on design systems, accessibility and performance of large single-page apps.

Experience
2021 – today  Senior Frontend Engineer, Parcelo GmbH (logistics software)
  - Led the move of the customer portal from a legacy jQuery app to React and TypeScript.
  - Built the shared component library used by four product teams (Storybook, visual tests).
  - Cut the portal's largest contentful paint from 4.1 s to 1.6 s.
2018 – 2021   Frontend Engineer, Kundenwerk AG (CRM software)
  - Owned the reporting dashboards: charts, virtualised tables, CSV exports.
  - Introduced end-to-end tests with Playwright in CI.
2016 – 2018   Web Developer, Agentur Nordlicht
  - Built marketing sites and small web shops for regional clients.

Skills
TypeScript, React, Next.js, CSS architecture, Vite, Vitest, Playwright, accessibility (WCAG 2.1),
web performance, GraphQL, Node.js.

Education
B.Sc. Media Informatics, HTW Berlin, 2016

Languages
German (native), English (fluent)
`;

const ONE_PAGER_TEXT = `# Routelane — dispatch planning for regional freight

**Routelane plans tomorrow's tours in minutes instead of hours.** Dispatchers drag orders onto
trucks, Routelane checks time windows, driving times and loading space as they go.

## Prices
| Plan | Per truck and month | Included |
|---|---|---|
| Starter | 39 € | up to 15 trucks, e-mail support |
| Business | 59 € | unlimited trucks, telematics import, phone support |
| Enterprise | on request | SSO, custom interfaces, named success manager |

Annual billing: two months free. Onboarding package: 1,900 € once (Business and up).

## Proof points
- Spedition Krüger (48 trucks): planning time down from 3.5 h to 40 min per day.
- 11 % fewer empty kilometres on average after three months (12 customers measured).
- Go-live in four weeks, including the interface to the transport management system.

## Answers to common objections
- **"We already plan in Excel."** Routelane imports the same sheet; the first week runs side by side.
- **"Our dispatchers won't change."** The board works like their whiteboard; training takes half a day.
- **"Too expensive."** At 40 trucks, saving one dispatcher hour a day pays for the Business plan.
- **"What about our telematics?"** Standard imports for the common telematics providers; others via CSV.
`;

function file(id: number, name: string, mime: string, text: string, autoAttach: boolean, createdAt: number): KnowledgeFile {
  return { id: demoId(id), name, mime, size: text.length, text, tokenEstimate: 0, autoAttach, createdAt, updatedAt: createdAt };
}

// ---- meetings ------------------------------------------------------------------------------

type Line = [speaker: "you" | "them", seconds: number, text: string];

const SALES_CALL: Line[] = [
  ["you", 6, "Hi Martin, thanks for taking the time today."],
  ["them", 5, "Sure, happy to. We have about thirty minutes."],
  ["you", 9, "Great. Could you tell me how you plan your tours today?"],
  ["them", 14, "Mostly in Excel. Two dispatchers build the plan every afternoon for about sixty trucks."],
  ["them", 8, "It takes them three to four hours, and it gets worse before the holidays."],
  ["you", 7, "What happens when an order comes in late?"],
  ["them", 11, "Then somebody reworks half the plan by hand and calls the drivers one by one."],
  ["you", 8, "How do you check loading space and time windows at the moment?"],
  ["them", 10, "Honestly, from experience. Sometimes a truck arrives too late and we pay a penalty."],
  ["you", 12, "That's exactly where Routelane helps: it checks time windows and space while you plan."],
  ["them", 6, "Does it work with our telematics system?"],
  ["you", 9, "Which provider do you use? We have standard imports for the common ones."],
  ["them", 7, "We're on a smaller regional provider, they can export CSV."],
  ["them", 9, "What would this cost us for sixty trucks?"],
  ["you", 13, "On the Business plan it's fifty-nine euros per truck and month, with two months free yearly."],
  ["them", 8, "That's more than we budgeted. Is there a discount for a longer term?"],
  ["you", 10, "For a two-year term we can talk about the onboarding package, let me check that."],
  ["them", 6, "Okay. Who would train our dispatchers?"],
  ["you", 9, "Our onboarding team, half a day on site, and the first week runs next to your Excel plan."],
  ["them", 7, "That sounds reasonable. I'd need to involve our managing director."],
  ["you", 8, "Of course. Would a short demo with her next week help?"],
  ["them", 5, "Yes, Thursday works best for us."],
  ["you", 9, "Perfect. I'll send an invitation and a quote for sixty trucks today."],
  ["them", 6, "Please include the CSV import in the quote."],
  ["you", 5, "Will do. Thanks, Martin, talk on Thursday."],
];

const INTERVIEW: Line[] = [
  ["them", 7, "Hi Lena, welcome, and thanks for coming in today."],
  ["you", 5, "Thank you for having me."],
  ["them", 10, "Let's start with your current role. What are you working on at Parcelo?"],
  ["you", 15, "I lead the frontend of our customer portal; we moved it from jQuery to React and TypeScript."],
  ["them", 6, "How big was that migration?"],
  ["you", 13, "About two hundred screens. We migrated route by route behind a feature flag over a year."],
  ["them", 9, "How did you make sure nothing broke for customers along the way?"],
  ["you", 14, "Visual regression tests on the component library and Playwright tests for the main flows."],
  ["them", 5, "Mhm."],
  ["them", 11, "You mentioned a component library. How do you keep four teams from diverging?"],
  ["you", 13, "A small core team reviews additions, and every component ships with docs and tests."],
  ["them", 8, "Can you explain how React decides when to re-render a component?"],
  ["you", 16, "When its state or props change, or its parent re-renders; memo and stable props avoid extra work."],
  ["them", 9, "And how would you find out why a page is slow?"],
  ["you", 14, "Measure first: the profiler, web vitals in the field, then look at bundle size and long tasks."],
  ["them", 5, "Uh-huh."],
  ["them", 10, "Tell me about a time you disagreed with a product decision"],
  ["you", 15, "Product wanted infinite scroll in the reports; I showed that users needed exports and paging."],
  ["them", 7, "How did that end?"],
  ["you", 9, "We shipped paging with an export button, and support tickets dropped."],
  ["them", 8, "What are your expectations regarding salary?"],
  ["you", 10, "Based on the role and my experience, I'm looking at around seventy-five thousand."],
  ["them", 6, "Okay, noted. Do you have questions for us?"],
  ["you", 9, "How do your frontend teams share work on the design system?"],
  ["them", 8, "Great question, we have a guild that meets every two weeks. We'll get back to you soon."],
];

function segments(meetingId: string, firstId: number, start: number, lines: Line[]): TranscriptSegment[] {
  let at = start + 4000;
  return lines.map(([speaker, seconds, text], index) => {
    const startedAt = at;
    const endedAt = startedAt + seconds * SECOND;
    at = endedAt + 10_000 + (index % 7) * 8000;
    return { id: demoId(firstId + index), meetingId, speaker, text, startedAt, endedAt };
  });
}

function salesMeeting(now: number): ExportMeeting {
  const id = demoId(100);
  const startedAt = now - (2 * HOUR + 35 * MINUTE);
  const segs = segments(id, 1000, startedAt, SALES_CALL);
  const endedAt = segs[segs.length - 1].endedAt + 2000;
  return {
    id,
    title: "Discovery call – Krüger Logistik",
    status: "ended",
    startedAt,
    endedAt,
    fileIds: [DEMO_ONE_PAGER_FILE_ID],
    notes: "60 trucks, planning in Excel, 3–4 h per day\nTelematics: regional provider, CSV export only\nDemo with the managing director on Thursday",
    summary: {
      overview:
        "Krüger Logistik plans tours for about sixty trucks in Excel, which takes two dispatchers three to four hours a day. They are interested in Routelane but find the price above budget.",
      keyPoints: [
        "Late orders force manual rework of the plan and calls to every driver.",
        "Time windows and loading space are checked from experience; late arrivals cost penalties.",
        "Telematics comes from a regional provider that only exports CSV.",
      ],
      decisions: ["A demo with the managing director takes place on Thursday."],
      actionItems: [
        { text: "Send the demo invitation for Thursday", owner: "You", due: "Today" },
        { text: "Send a quote for sixty trucks including the CSV import", owner: "You", due: "Today" },
        { text: "Check a discount on onboarding for a two-year term", owner: "You", due: "Wednesday" },
      ],
      openQuestions: ["Which budget does the managing director have in mind?"],
      generatedAt: endedAt + 5000,
      providerId: "openai",
      model: "gpt-4o-mini",
    },
    createdAt: startedAt,
    updatedAt: endedAt + 5000,
    segments: segs,
    answers: [
      {
        id: demoId(110),
        meetingId: id,
        trigger: "auto",
        question: "What would this cost us for sixty trucks?",
        answer:
          "**Business plan: 59 € per truck and month, so 3,540 € a month for sixty trucks.** With annual billing two months are free, which brings it to 35,400 € a year. The one-time onboarding package is 1,900 €.",
        segmentId: demoId(1013),
        followUps: [
          "How much planning time would they save per month?",
          "Which discount can I offer for a longer term?",
          "What does the Starter plan leave out?",
        ],
        providerId: "openai",
        model: "gpt-4o-mini",
        createdAt: segs[13].endedAt + 3000,
      },
      {
        id: demoId(111),
        meetingId: id,
        trigger: "manual",
        question: "How do I answer that it's too expensive?",
        answer:
          "Tie the price to their planning time: two dispatchers spend three to four hours a day. Saving one hour a day pays for the Business plan at their size, and the first week runs next to their Excel plan, so there is no risk in trying.",
        providerId: "openai",
        model: "gpt-4o-mini",
        createdAt: segs[15].endedAt + 4000,
      },
    ],
    transforms: [],
  };
}

function interviewMeeting(now: number): ExportMeeting {
  const id = demoId(200);
  const startedAt = now - 3 * DAY + 10 * HOUR;
  const segs = segments(id, 2000, startedAt, INTERVIEW);
  const endedAt = segs[segs.length - 1].endedAt + 2000;
  return {
    id,
    title: "Interview – Senior Frontend Engineer",
    status: "ended",
    startedAt,
    endedAt,
    fileIds: [DEMO_CV_FILE_ID],
    notes: "Mention the portal migration numbers\nAsk about the design system guild",
    createdAt: startedAt,
    updatedAt: endedAt + 60_000,
    segments: segs,
    answers: [
      {
        id: demoId(210),
        meetingId: id,
        trigger: "auto",
        question: "Can you explain how React decides when to re-render a component?",
        answer: [
          "**A component re-renders when its state changes, its props change, or its parent re-renders.**",
          "",
          "To skip needless renders, memoise the component and keep props stable:",
          "",
          "```tsx",
          "const Row = memo(function Row({ item, onSelect }: RowProps) {",
          "  return <li onClick={() => onSelect(item.id)}>{item.name}</li>;",
          "});",
          "const onSelect = useCallback((id: string) => setSelected(id), []);",
          "```",
        ].join("\n"),
        segmentId: demoId(2011),
        providerId: "anthropic",
        model: "claude-sonnet",
        createdAt: segs[11].endedAt + 3000,
      },
      {
        id: demoId(211),
        meetingId: id,
        trigger: "auto",
        question: "What are your expectations regarding salary?",
        answer:
          "Name a range tied to the role: \"For a senior role with design-system ownership I'm looking at 72,000 to 78,000 euros, depending on the overall package.\"",
        segmentId: demoId(2020),
        providerId: "anthropic",
        model: "claude-sonnet",
        createdAt: segs[20].endedAt + 3000,
      },
    ],
    transforms: [
      {
        id: demoId(220),
        meetingId: id,
        kind: "key-points",
        language: "en",
        content:
          "- Led the jQuery-to-React migration of about 200 screens behind feature flags.\n- Keeps four teams on one component library through reviews, docs and tests.\n- Measures before optimising: profiler, field web vitals, bundle size.\n- Salary expectation: around 75,000 euros.",
        createdAt: endedAt + 60_000,
      },
    ],
  };
}

// ---- conversations -------------------------------------------------------------------------

type MessageSpec = Omit<Message, "id" | "conversationId" | "createdAt">;

function conversation(
  number: number,
  fields: Pick<Conversation, "title" | "mode" | "pinned" | "createdAt"> & { meetingId?: string },
  specs: MessageSpec[],
): ExportConversation {
  const id = demoId(number);
  const messages = specs.map((spec, index) => ({
    id: demoId(number * 10 + index),
    conversationId: id,
    ...spec,
    createdAt: fields.createdAt + index * MESSAGE_STEP_MS,
  }));
  const updatedAt = messages.length > 0 ? messages[messages.length - 1].createdAt : fields.createdAt;
  return { id, ...fields, updatedAt, messages };
}

const SCHEMA_SQL = `CREATE TABLE orders (
  id INTEGER PRIMARY KEY,
  customer_id INTEGER NOT NULL REFERENCES customers(id),
  created_at TEXT NOT NULL,
  total_cents INTEGER NOT NULL
);
CREATE TABLE customers (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  country TEXT NOT NULL
);
`;

function conversations(now: number, listenStart: number): ExportConversation[] {
  const gpt = { providerId: "openai", model: "gpt-4o-mini" };
  return [
    conversation(1, { title: "Debounce a search input in React", mode: "ask", pinned: true, createdAt: now - 26 * HOUR }, [
      { role: "user", content: "How do I debounce a search input in React without a library?" },
      {
        role: "assistant",
        content: [
          "**Keep the typed text in state and derive a debounced copy with a timer in an effect.**",
          "",
          "```tsx",
          "function useDebounced<T>(value: T, delayMs = 300): T {",
          "  const [debounced, setDebounced] = useState(value);",
          "  useEffect(() => {",
          "    const timer = setTimeout(() => setDebounced(value), delayMs);",
          "    return () => clearTimeout(timer);",
          "  }, [value, delayMs]);",
          "  return debounced;",
          "}",
          "```",
          "",
          "| Delay | Feels |",
          "|---|---|",
          "| 150 ms | instant, more requests |",
          "| 300 ms | a good default |",
          "| 600 ms | noticeably slow |",
        ].join("\n"),
        followUps: [
          "How do I cancel the request that is already running?",
          "Should I use useDeferredValue instead?",
          "How do I test this with fake timers?",
        ],
        ...gpt,
      },
      { role: "user", content: "Perfect, 300 ms it is. Thanks!" },
    ]),
    conversation(2, { title: "Revenue per country", mode: "ask", pinned: false, createdAt: now - 6 * HOUR }, [
      {
        role: "user",
        content: "Write a query for the revenue per country in the last 30 days.",
        attachments: [
          { id: demoId(29), kind: "file", name: "schema.sql", mime: "text/plain", size: SCHEMA_SQL.length, text: SCHEMA_SQL, source: "upload" },
        ],
      },
      {
        role: "assistant",
        content:
          "```sql\nSELECT c.country, SUM(o.total_cents) / 100.0 AS revenue\nFROM orders o\nJOIN customers c ON c.id = o.customer_id\nWHERE o.created_at >= date('now', '-30 days')\nGROUP BY c.country\nORDER BY revenue DESC;\n```",
        ...gpt,
      },
    ]),
    conversation(3, { title: "Polite reminder e-mail", mode: "ask", pinned: false, createdAt: now - 25 * MINUTE }, [
      { role: "user", content: "Draft a short, polite reminder about the unpaid invoice 2024-118." },
      {
        role: "assistant",
        content: "Subject: Friendly reminder – invoice 2024-118\n\nHello Ms Berger,\n\nI hope you are well. Our records show that invoice 2024-118",
        stopped: true,
        ...gpt,
      },
    ]),
    conversation(
      4,
      { title: "Discovery call – Krüger Logistik", mode: "listen", pinned: false, createdAt: listenStart, meetingId: demoId(100) },
      [
        { role: "user", content: "Write the follow-up e-mail to Martin with the next steps." },
        {
          role: "assistant",
          content:
            "Hi Martin,\n\nthanks again for the call today. As agreed:\n\n- Demo with your managing director on Thursday (invitation follows).\n- Quote for sixty trucks on the Business plan, including the CSV import.\n\nBest regards",
          ...gpt,
        },
      ],
    ),
  ];
}

/** The demo library as an export document built at `now`. */
export function buildDemoExport(now: number = Date.now()): ExportData {
  const sales = salesMeeting(now);
  const interview = interviewMeeting(now);
  return {
    format: "lumeray-export",
    version: 1,
    exportedAt: now,
    conversations: conversations(now, (sales.endedAt ?? now) + 10_000),
    meetings: [sales, interview],
    files: [
      file(300, "Lena Hoffmann – CV.txt", "text/plain", CV_TEXT, false, now - 5 * DAY),
      file(301, "Routelane one-pager.md", "text/markdown", ONE_PAGER_TEXT, true, now - 4 * DAY),
    ],
    prompts: [],
  };
}
