import "../kit/overlay-kit.css";

// Temporary placeholder for the compact transcript window's root.
export default function CompactApp() {
  return <div data-root="compact" className="fixed inset-0" />;
}
