// Formulas in answers: remark-math and KaTeX with its stylesheet and fonts, in a chunk of
// their own. Only $$…$$ counts as a formula, so prices such as $5 stay text.
import { createMathPlugin } from "@streamdown/math";
import "katex/dist/katex.min.css";

export const formulaRenderer = createMathPlugin({ singleDollarTextMath: false, errorColor: "var(--muted-foreground)" });
