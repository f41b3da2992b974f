/** Side panel section "오늘의 활동": the day's sessions and the current activity. */
export function ActivitySection() {
  return (
    <section className="side-section side-activity">
      <div className="side-label">오늘의 활동</div>
    </section>
  );
}
