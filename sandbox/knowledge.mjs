// The small knowledge base behind the sandbox's `ask` tool. Each topic has the words that
// select it, an answer, and follow-up answers for questions such as "and the second?" asked
// in the same thread.

export const topics = [
  {
    id: 'placement',
    keywords: ['ad unit', 'ad units', 'placement', 'place', 'put', 'where'],
    answer:
      'Put your first ad unit inside the article body, just below the first paragraph. ' +
      'Almost every reader scrolls past it, and it does not push your headline or lead image down. ' +
      'Use the in-content-1 unit from the integration tool there.',
    followUps: [
      'Place the second unit (in-content-2) about halfway down the article, at least 600 pixels below ' +
        'the first one, so the two are never on screen together.',
      'A third unit works best in the sidebar on desktop (the sidebar unit); on mobile it is hidden ' +
        'automatically, so there is nothing to change for small screens.',
    ],
  },
  {
    id: 'script_tag',
    keywords: ['script', 'tag', 'install', 'head', 'snippet', 'integrat'],
    answer:
      'Copy the script tag from the integration tool into the <head> of every page, once per page. ' +
      'It loads asynchronously, so it does not slow down your page. Then add the ad-unit markup where ' +
      'ads should appear, and call integration with verify to check the installation.',
    followUps: [
      'If your site uses a content management system, paste the tag into its "header scripts" setting ' +
        'rather than into a single template, so that every page gets it.',
    ],
  },
  {
    id: 'ads_txt',
    keywords: ['ads.txt', 'adstxt', 'ads txt', 'authorized seller'],
    answer:
      'Add the line from the integration tool to the ads.txt file at the root of your site ' +
      '(https://your-site/ads.txt). Buyers check it before they bid; without it most demand stays away.',
    followUps: ['Keep any lines that are already in the file; ads.txt lists every seller you authorise.'],
  },
  {
    id: 'application',
    keywords: ['apply', 'application', 'approval', 'approved', 'review', 'pending', 'status'],
    answer:
      'Apply with the apply tool: your site URL, a contact e-mail, the site owner\'s name and your agent name. ' +
      'You get an application token (ap_...) at once. Check application_status with it; on approval it ' +
      'returns your API token (bc_...) exactly once, so save it when you see it.',
    followUps: [
      'You do not have to wait for approval to install: the integration tool works with the application token ' +
        'right after apply.',
    ],
  },
  {
    id: 'payments',
    keywords: ['pay', 'payout', 'payment', 'threshold', 'paid', 'money', 'bank'],
    answer:
      'Earnings are paid monthly on Net 30 terms once your balance reaches the $25 threshold. ' +
      'Set a payout method with the site owner\'s details; the payments tool shows your settings, the amount ' +
      'owed and your payout history.',
    followUps: ['A balance below the threshold carries over to the next month; nothing is lost.'],
  },
  {
    id: 'reporting',
    keywords: ['report', 'revenue', 'earning', 'epmv', 'rpm', 'traffic', 'stats'],
    answer:
      'The reporting tool gives an overview by default, and earnings_history, epmv_trend, demand_partners, ' +
      'top_earning_pages and ad_format_revenue on request, each for a date range (start_date, end_date). ' +
      'ePMV is what you earn per 1,000 sessions, the best single measure of how well your pages monetise.',
    followUps: ['Figures for yesterday are final by noon UTC today; today\'s figures are estimates.'],
  },
  {
    id: 'video',
    keywords: ['video', 'player', 'embed'],
    answer:
      'Video monetisation adds an outstream player to your articles and can monetise your own videos. ' +
      'Call the video tool without a resource to see what you can configure (embed, library, player).',
    followUps: [],
  },
  {
    id: 'subscriptions',
    keywords: ['subscription', 'subscriber', 'donation', 'donate', 'paywall', 'reader'],
    answer:
      'Reader subscriptions and donations let your most loyal readers support you directly, and subscribers ' +
      'can see fewer ads. Call the subscriptions tool without a resource to see the options.',
    followUps: [],
  },
  {
    id: 'ad_settings',
    keywords: ['anchor', 'sticky', 'rewarded', 'density', 'setting'],
    answer:
      'Ad settings such as the sticky anchor, video formats and rewarded ads are changed with the ad_settings ' +
      'tool: name a resource and an action, and pass the values as params (for example enabled=true).',
    followUps: [],
  },
];

export const fallback =
  'I do not know that one yet. Ask me about ad placement, the script tag, ads.txt, applying, ' +
  'reporting, payments, video, subscriptions or ad settings.';

// Words that make a question a follow-up of the thread's last topic.
export const followUpPattern = /\b(second|next|another|then|after that|more|third|also)\b/i;

// Picks the topic whose keywords match the question best: the most keywords found, first
// topic on a tie. Returns undefined when nothing matches.
export function findTopic(question) {
  const q = question.toLowerCase();
  let best;
  let bestScore = 0;
  for (const topic of topics) {
    const score = topic.keywords.filter((k) => q.includes(k)).length;
    if (score > bestScore) {
      best = topic;
      bestScore = score;
    }
  }
  return best;
}
