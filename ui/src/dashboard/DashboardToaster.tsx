import { useEffect, useState, type CSSProperties } from "react";
import { Toaster } from "sonner";
import { t } from "../i18n";

const isDark = () => document.documentElement.classList.contains("dark");

/** Follows the "dark" class of the html element. */
export function useIsDarkTheme(): boolean {
  const [dark, setDark] = useState(isDark);
  useEffect(() => {
    const observer = new MutationObserver(() => setDark(isDark()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
    setDark(isDark());
    return () => observer.disconnect();
  }, []);
  return dark;
}

const TOKENS = {
  "--normal-bg": "var(--popover)",
  "--normal-text": "var(--popover-foreground)",
  "--normal-border": "var(--border)",
  "--border-radius": "12px",
} as CSSProperties;

export function DashboardToaster() {
  const dark = useIsDarkTheme();
  return (
    <Toaster
      position="bottom-right"
      closeButton
      theme={dark ? "dark" : "light"}
      containerAriaLabel={t("common.notifications")}
      toastOptions={{ closeButtonAriaLabel: t("common.close_notification") }}
      style={TOKENS}
    />
  );
}
