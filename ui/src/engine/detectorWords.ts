// Word lists of the transcript detectors (English and German, plus stop words for language guesses).

export const BACKCHANNEL_EN: readonly string[] = [
  "yeah", "yes", "yep", "yup", "ya", "yea", "yah", "ok", "okay", "okey",
  "kay", "k", "alright", "all right", "right", "sure", "cool", "great", "nice", "good",
  "perfect", "awesome", "excellent", "exactly", "totally", "absolutely", "definitely", "indeed", "true", "fair",
  "gotcha", "understood", "interesting", "wow", "oh", "ah", "aha", "uh", "um", "hmm",
  "hm", "mhm", "mm", "mmm", "mhmm", "huh", "uh huh", "really", "sweet", "lovely",
  "brilliant", "fantastic", "amazing", "correct", "agreed", "noted", "thanks", "cheers", "no", "nope",
  "fine", "wonderful", "certainly", "so", "well", "anyway", "and", "but", "yes yes", "got it",
  "i see", "i understand", "i get it", "makes sense", "that makes sense", "fair enough", "of course", "thank you", "thanks a lot", "thank you so much",
  "thank you very much", "sounds good", "sounds great", "sounds fair", "that sounds good", "that's great", "that's good", "that's right", "that's true", "that's fair",
  "that's interesting", "that's cool", "that's awesome", "that's perfect", "that's correct", "that's it", "for sure", "no problem", "no worries", "i agree",
  "go on", "go ahead", "oh okay", "oh i see", "i know", "you know", "i mean", "oh wow", "very good", "very nice",
  "very interesting", "good point", "great point", "fair point", "good question", "great question", "good to know", "nice one", "you bet", "will do",
  "exactly right", "absolutely right", "i hear you", "love it", "love that", "that works", "works for me", "yes please", "please continue", "carry on",
  "no doubt", "i think so", "not really", "me too", "same here", "got you", "okie dokie", "right on", "oh nice", "oh really",
  "is that so", "how interesting", "how nice", "how cool", "sure thing", "yeah sure", "uh oh", "oops", "sorry", "pardon",
  "excuse me", "hello", "hi", "hey", "bye", "please", "go for it", "let's do it", "let's go", "sounds like a plan",
  "fine by me", "sure sure", "ok ok", "okay okay", "that's nice", "good stuff", "nice nice", "isn't it", "is it", "you see",
  "huh", "yeah right", "right right", "got it thanks", "ok thanks", "okay thanks",
];

export const BACKCHANNEL_DE: readonly string[] = [
  "ja", "jo", "joa", "jap", "jep", "jaja", "ja ja", "genau", "richtig", "stimmt",
  "klar", "gut", "super", "prima", "toll", "schön", "perfekt", "verstehe", "verstanden", "aha",
  "achso", "ach so", "ach", "mhm", "hm", "hmm", "äh", "ähm", "öhm", "nee",
  "nein", "naja", "na ja", "ne", "gell", "sicher", "natürlich", "absolut", "exakt", "eben",
  "danke", "dankeschön", "danke schön", "vielen dank", "interessant", "wirklich", "echt", "passt", "logisch", "korrekt",
  "sauber", "spannend", "krass", "wahnsinn", "bestimmt", "freilich", "jawohl", "einverstanden", "also", "und",
  "aber", "na", "alles klar", "na klar", "ja klar", "ich verstehe", "ich sehe", "sehr gut", "sehr schön", "sehr interessant",
  "ok gut", "okay gut", "alles gut", "das stimmt", "das passt", "das ist richtig", "das ist gut", "das ist super", "das ist klar", "genau so",
  "auf jeden fall", "kein problem", "ja genau", "klingt gut", "hört sich gut an", "macht sinn", "ergibt sinn", "verstehe ich", "gute frage", "gerne",
  "bitte", "mach ich", "machen wir", "geht klar", "passt schon", "schon klar", "ganz genau", "ganz klar", "stimmt genau", "absolut richtig",
  "ach ja", "oh ja", "ah ok", "ah okay", "ah ja", "gut gut", "jein", "sowieso", "eben genau", "richtig richtig",
  "na gut", "na also", "danke dir", "danke ihnen", "das freut mich", "freut mich", "oh", "ah", "wow", "okay",
  "ok", "cool", "nice", "hallo", "tschüss", "servus", "oder", "oder nicht", "nicht wahr", "stimmt's",
  "stimmts", "ne", "nich", "gelle", "kann ich verstehen", "kann ich gut verstehen", "kann ich nachvollziehen", "ja ne", "jaja genau", "ok danke",
  "okay danke",
];

export const STOP_WORDS: Readonly<Record<string, readonly string[]>> = {
  en: [
    "the", "and", "is", "are", "you", "to", "of", "that", "it", "what", "this", "have",
    "we", "for", "with", "was", "do", "can", "i", "my", "your", "not", "but", "so",
    "be", "on", "in", "about", "would", "how", "there", "they", "just",
  ],
  de: [
    "der", "die", "das", "und", "ist", "sind", "ich", "nicht", "sie", "wir", "es", "ein",
    "eine", "zu", "mit", "auf", "für", "haben", "habe", "was", "wie", "auch", "aber", "oder",
    "dass", "den", "dem", "noch", "schon", "mal", "ja", "können", "bei", "wenn", "sehr",
  ],
  fr: [
    "le", "la", "les", "et", "est", "je", "vous", "nous", "pas", "que", "une", "des",
    "du", "pour", "avec", "ce", "qui", "dans", "mais", "oui", "c'est", "il", "elle", "sont",
    "très", "bien", "merci",
  ],
  es: [
    "el", "la", "los", "las", "y", "es", "que", "de", "un", "una", "por", "para",
    "con", "no", "pero", "sí", "yo", "usted", "está", "como", "qué", "muy", "gracias", "bueno",
    "pues", "también",
  ],
  it: [
    "il", "lo", "gli", "e", "è", "che", "di", "un", "una", "per", "con", "non",
    "ma", "sono", "io", "lei", "questo", "come", "molto", "grazie", "anche", "della", "sì",
  ],
  pt: [
    "o", "os", "as", "e", "é", "que", "de", "um", "uma", "para", "com", "não",
    "mas", "você", "eu", "isso", "está", "muito", "obrigado", "também", "sim", "bem",
  ],
  nl: [
    "de", "het", "een", "en", "is", "ik", "je", "niet", "dat", "wat", "van", "voor",
    "met", "maar", "ook", "zijn", "wij", "we", "heb", "dank", "goed", "jullie",
  ],
};

/** Phrase and weight per kind of conversation. */
export const CONTEXT_KEYWORDS: Readonly<Record<"interview" | "coding" | "meeting", readonly (readonly [string, number])[]>> = {
  interview: [
    ["tell me about yourself", 4], ["walk me through your", 3], ["your experience", 2], ["your background", 2], ["why do you want", 3], ["why should we hire", 4],
    ["strengths", 2], ["weaknesses", 3], ["greatest weakness", 4], ["resume", 2], ["résumé", 2], ["cv", 1],
    ["candidate", 2], ["the role", 2], ["this role", 2], ["this position", 2], ["hiring", 2], ["interview", 2],
    ["salary", 2], ["salary expectations", 4], ["notice period", 4], ["where do you see yourself", 4], ["previous job", 2], ["current role", 2],
    ["your last project", 2], ["a time when", 3], ["a time you", 3], ["conflict with", 1], ["team player", 2], ["recruiter", 2],
    ["hiring manager", 3], ["onboarding", 1], ["references", 1], ["years of experience", 3], ["leadership", 1], ["behavioral", 2],
    ["questions for us", 3], ["questions for me", 2], ["erzählen sie etwas über sich", 4], ["stellen sie sich", 3], ["ihre erfahrung", 2], ["ihren werdegang", 3],
    ["lebenslauf", 3], ["bewerbung", 3], ["bewerber", 3], ["stärken", 2], ["schwächen", 3], ["gehaltsvorstellung", 4],
    ["kündigungsfrist", 4], ["vorstellungsgespräch", 4], ["warum möchten sie", 3], ["warum wollen sie", 3], ["diese stelle", 2], ["die stelle", 2],
    ["position", 1], ["berufserfahrung", 3], ["arbeitgeber", 2],
  ],
  coding: [
    ["function", 1], ["algorithm", 2], ["complexity", 2], ["big o", 3], ["o of n", 3], ["o(n)", 3],
    ["array", 2], ["hash map", 3], ["hashmap", 3], ["linked list", 3], ["binary tree", 3], ["binary search", 3],
    ["recursion", 2], ["leetcode", 3], ["time complexity", 4], ["space complexity", 4], ["runtime", 1], ["compile", 2],
    ["bug", 1], ["stack trace", 3], ["endpoint", 2], ["database", 1], ["sql", 2], ["query", 1],
    ["python", 2], ["javascript", 2], ["typescript", 2], ["java", 1], ["react", 1], ["kubernetes", 2],
    ["docker", 2], ["deploy", 1], ["refactor", 2], ["unit test", 2], ["pull request", 2], ["git", 1],
    ["variable", 2], ["for loop", 3], ["edge case", 2], ["null pointer", 3], ["async", 2], ["thread", 1],
    ["system design", 4], ["scalability", 2], ["cache", 1], ["latency", 1], ["api", 1], ["frontend", 1],
    ["backend", 1], ["microservice", 2], ["data structure", 3], ["implement", 1], ["code", 1], ["coding", 2],
    ["debug", 2], ["exception", 2], ["integer", 2], ["string", 1], ["return", 1], ["index", 1],
    ["pointer", 2], ["graph", 1], ["sort", 1], ["dynamic programming", 4], ["algorithmus", 2], ["funktion", 1],
    ["datenbank", 1], ["schnittstelle", 2], ["komplexität", 2], ["programmieren", 2], ["quellcode", 2], ["fehlermeldung", 2],
  ],
  meeting: [
    ["agenda", 3], ["action item", 3], ["action items", 3], ["next steps", 3], ["follow up", 2], ["deadline", 2],
    ["q1", 2], ["q2", 2], ["q3", 2], ["q4", 2], ["quarter", 2], ["roadmap", 2],
    ["stakeholder", 2], ["budget", 2], ["timeline", 2], ["sprint", 2], ["status update", 3], ["sync", 1],
    ["kpi", 2], ["okr", 2], ["revenue", 2], ["pricing", 2], ["proposal", 2], ["contract", 2],
    ["decision", 1], ["align", 1], ["launch", 1], ["customer", 1], ["client", 1], ["minutes", 1],
    ["let's circle back", 3], ["by friday", 2], ["by next week", 2], ["the team", 1], ["project", 1], ["milestone", 2],
    ["quote", 1], ["discount", 2], ["renewal", 2], ["demo", 1], ["procurement", 3], ["besprechung", 3],
    ["tagesordnung", 3], ["nächste schritte", 3], ["frist", 2], ["termin", 1], ["projekt", 1], ["kunde", 1],
    ["kunden", 1], ["angebot", 2], ["vertrag", 2], ["entscheidung", 1], ["zeitplan", 2], ["meilenstein", 2],
    ["quartal", 2], ["umsatz", 2], ["protokoll", 2], ["bis freitag", 2], ["nächste woche", 1], ["abstimmung", 2],
  ],
};
