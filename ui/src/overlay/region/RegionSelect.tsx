// Temporary placeholder for the region-selection screen of one monitor.
export default function RegionSelect({ monitorIndex }: { monitorIndex: number }) {
  return <div data-root="capture" data-monitor-index={monitorIndex} className="fixed inset-0" />;
}
