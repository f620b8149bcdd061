import "./kit/overlay-kit.css";

// Temporary placeholder for the overlay window's root.
export default function OverlayApp() {
  return <div data-root="overlay" className="fixed inset-0" />;
}
